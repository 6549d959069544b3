// Asks for the camera and tells the page that holds this frame what it got.
(async () => {
  let outcome;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({video: true});
    outcome = stream.getTracks().map((track) => track.kind);
    stream.getTracks().forEach((track) => track.stop());
  } catch (error) {
    outcome = error.name;
  }
  parent.postMessage({capture: outcome}, '*');
})();
