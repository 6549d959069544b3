// The page's side of the harness: it reports what it sees to its server and
// runs the scripts the harness sends it through GET /command.

// Reports leave in the order they are made, so the harness can check order.
let reporting = Promise.resolve();
function report(entry) {
  const body = JSON.stringify(entry);
  reporting = reporting
    .then(() => fetch('/report', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } }))
    .catch(() => {});
  return reporting;
}

window.hvInstallKit = function (path) { report({ kind: 'install-kit', path }); };
window.HV_DEVICE_EVENT = function (event) { report({ kind: 'device-event', event }); };

const framesSeen = {};
const framesArrived = new Promise((resolve) => {
  window.addEventListener('message', (message) => {
    if (!message.data || !message.data.frame)
      return;
    framesSeen[message.data.frame] = message.data.seen;
    if (Object.keys(framesSeen).length === 2)
      resolve();
  });
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const FRAME_WAIT_MS = 5000;

window.addEventListener('load', async () => {
  await Promise.race([framesArrived, pause(FRAME_WAIT_MS)]);
  report({ kind: 'load', main: window.hvFirstSight, frames: framesSeen });
  runCommands();
});

// A command is the body of an async function; what it returns is reported.
async function runCommands() {
  for (;;) {
    let command;
    try {
      const response = await fetch('/command', { cache: 'no-store' });
      if (response.status !== 200)
        continue;
      command = await response.json();
    } catch (error) {
      await pause(200);
      continue;
    }
    try {
      const run = new Function('report', `return (async () => {\n${command.script}\n})();`);
      const value = await run(report);
      report({ kind: 'result', id: command.id, value: value === undefined ? null : value });
    } catch (error) {
      report({ kind: 'result', id: command.id, error: String(error && error.message !== undefined ? error.message : error) });
    }
  }
}
