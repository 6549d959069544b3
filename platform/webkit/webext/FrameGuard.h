#pragma once

// What Halvorn's web-process extension and the UI process agree on.
//
// The UI process hands every web process, as the extension's initialization
// data, a tuple of three strings: the launch's guard token (a secret no page
// ever sees), the plain channel's name and the reply channel's name.
//
// The extension's frame guard wraps every post to either channel: the main
// frame's as an object with the guard token, the frame "main" and the page's
// value under "body"; a sub-frame's, whatever it posted, as an object with
// the guard token and the frame "sub" only. A message without the launch's
// token was not posted through the guard.
#define HALVORN_GUARD_DATA_TYPE "(sss)"
#define HALVORN_GUARD_TOKEN_KEY "halvornGuard"
#define HALVORN_GUARD_FRAME_KEY "frame"
#define HALVORN_GUARD_BODY_KEY "body"
#define HALVORN_GUARD_MAIN_FRAME "main"
#define HALVORN_GUARD_SUB_FRAME "sub"

// The user message the extension sends each web view it serves a page of, as
// the page is made in its web process: from then on that process's messages
// without the token come from frames the guard never saw.
#define HALVORN_GUARD_PRESENT_MESSAGE "halvorn-frame-guard-present"
