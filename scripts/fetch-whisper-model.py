#!/usr/bin/env python3
"""Puts a Whisper model from the Hugging Face hub into a hub cache folder.

    fetch-whisper-model.py REPOSITORY CACHE      (openai/whisper-tiny build/test-models/hub)

The layout is the hub's own, so any tool that reads the cache finds it:
CACHE/models--openai--whisper-tiny/{refs/main, blobs/ETAG, snapshots/REVISION/FILE -> blobs}.
Files already there are kept; a file is written under a temporary name and
renamed only once complete. HF_ENDPOINT names another hub. Prints the
snapshot folder.
"""

import os
import shutil
import sys
import tempfile
import urllib.request

# What the engine reads (platform/whisper/WhisperFiles.cpp).
FILES = ["config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json",
         "vocab.json", "added_tokens.json", "model.safetensors"]


def main():
    repository, cache = sys.argv[1], sys.argv[2]
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    model = os.path.join(cache, "models--" + repository.replace("/", "--"))
    os.makedirs(os.path.join(model, "blobs"), exist_ok=True)
    os.makedirs(os.path.join(model, "refs"), exist_ok=True)
    revision = None
    for name in FILES:
        url = f"{endpoint}/{repository}/resolve/main/{name}"
        # The hub names the revision and the file's content in the headers of
        # its answer to HEAD, before any redirect.
        with urllib.request.urlopen(urllib.request.Request(url, method="HEAD"), timeout=60) as head:
            revision = head.headers.get("X-Repo-Commit") or revision
            etag = (head.headers.get("X-Linked-Etag") or head.headers.get("ETag") or "").strip('"')
        if not revision or not etag:
            sys.exit(f"{url}: the hub named no revision or content")
        blob = os.path.join(model, "blobs", etag)
        if not os.path.isfile(blob):
            with urllib.request.urlopen(url, timeout=300) as response:
                with tempfile.NamedTemporaryFile(dir=os.path.dirname(blob), delete=False) as partial:
                    shutil.copyfileobj(response, partial, 1 << 20)
            os.replace(partial.name, blob)
        snapshot = os.path.join(model, "snapshots", revision)
        os.makedirs(snapshot, exist_ok=True)
        link = os.path.join(snapshot, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.relpath(blob, snapshot), link)
    with open(os.path.join(model, "refs", "main"), "w") as ref:
        ref.write(revision)
    print(os.path.join(model, "snapshots", revision))


if __name__ == "__main__":
    main()
