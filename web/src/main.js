// The start page: the window's own title bar and a notice while the browser's
// interface loads.
import { currentWindow, installGlobal, invoke } from '../../src/shell/js/ovex_api.js';

// The shell injects the same API at document start; installing it here as well
// keeps the page working in a web view that did not get the injected copy.
installGlobal();

const WINDOW_BUTTONS = [
  ['btn-minimize', 'minimize_window'],
  ['btn-maximize', 'maximize_window'],
  ['btn-close', 'close_window'],
];

function bindWindowButtons() {
  for (const [id, command] of WINDOW_BUTTONS) {
    const button = document.getElementById(id);
    if (button) button.addEventListener('click', () => invoke(command));
  }
}

// A press on the title bar moves the window, except on its buttons, which
// must still get their click.
function bindWindowDrag() {
  const bar = document.getElementById('titlebar');
  if (!bar) return;
  bar.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    if (event.target.closest('button, .wexa-icon-box')) return;
    currentWindow.startDragging().catch((error) => console.error('[Window Drag] Failed:', error));
  });
}

function showBridgeState() {
  const status = document.getElementById('ipc-status');
  if (!status) return;
  const bridge = window.webkit?.messageHandlers?.ovexIpc;
  status.dataset.state = bridge ? 'ready' : 'unavailable';
  status.textContent = bridge ? 'Native bridge connected' : 'Native bridge unavailable';
}

bindWindowButtons();
bindWindowDrag();
showBridgeState();
