#pragma once

// A post to the reply channel from a frame other than the main frame arrives
// as an object holding only this key, set to true: Halvorn's web-process
// extension replaces such posts before they leave the frame.
#define HALVORN_SUBFRAME_MARK "halvornSubframe"
