// What a document's first script sees of the shell. Loaded first by the page
// and by both of its frames, so each reports the state its own scripts start in.
function hvSeen(w) {
  return {
    href: w.location.href,
    HV_NATIVE: String(w.HV_NATIVE),
    nativeClass: w.document.documentElement.classList.contains('native'),
    HV_SPEECH: typeof w.HV_SPEECH,
    HV_LOCATE: typeof w.HV_LOCATE,
  };
}

window.hvFirstSight = hvSeen(window);
if (window.parent !== window)
  window.parent.postMessage({ frame: window.frameElement.id, seen: window.hvFirstSight }, '*');
