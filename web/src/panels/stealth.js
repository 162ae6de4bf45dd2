// Stealth mode: the address bar's shield button switches ZVPN on and off, and
// card windows created while it is on use the stealth web view.
import { errorText } from './status_manager.js';

export const STEALTH_ON_TITLE = 'ZVPN Active - Traffic Protected';
export const STEALTH_OFF_TITLE = 'Enable ZVPN Protection';
export const STEALTH_REFUSED = 'ZVPN could not be turned on: ';

function showStealth(app, on, title = on ? STEALTH_ON_TITLE : STEALTH_OFF_TITLE) {
  const button = app.doc.getElementById('stealth-btn');
  const status = app.doc.getElementById('zvpn-status');
  if (button) {
    button.classList.toggle('stealth-on', on);
    button.classList.toggle('stealth-off', !on);
    button.title = title;
  }
  if (status) status.textContent = on ? '🛡️ ZVPN: On' : '🛡️ ZVPN: Off';
}

// A toggle that ZVPN refused leaves stealth off, and the shield's tooltip
// keeps the reason. Answers {on, error}.
async function switchStealth(app, statusManager) {
  const logger = app.logger;
  try {
    const { connected, error } = await statusManager.tryToggleZvpn();
    app.stealthMode = connected;
    if (error !== null) {
      showStealth(app, false, STEALTH_REFUSED + error);
      logger.warn(`[Ovex Browser] 🛡️ ${STEALTH_REFUSED}${error}`);
      return { on: false, error };
    }
    showStealth(app, connected);
    if (connected) logger.log('[Ovex Browser] 🛡️ ZVPN Connected - Traffic now protected');
    else logger.log('[Ovex Browser] 🛡️ ZVPN Disconnected');
    return { on: connected, error: null };
  } catch (error) {
    logger.error('[Ovex Browser] ZVPN toggle failed:', error);
    app.stealthMode = !app.stealthMode;
    return { on: app.stealthMode, error: null };
  }
}

// The shield's own action: a switch that did not happen is told at once,
// since the button alone would look as if the click had been lost.
export async function toggleStealthMode(app, statusManager) {
  const { error } = await switchStealth(app, statusManager);
  if (error !== null) app.doc.defaultView.alert(STEALTH_REFUSED + error);
  return app.stealthMode;
}

// Turns stealth on, and ZVPN with it unless it is on already; never turns it
// off. Answers {on, already, error} for a caller that reports the outcome
// itself.
export async function enableStealthMode(app, statusManager) {
  await statusManager.updateZvpnStatus();
  if (statusManager.getZvpnState() === 'Connected') {
    app.stealthMode = true;
    showStealth(app, true);
    return { on: true, already: true, error: null };
  }
  try {
    await statusManager.connectZvpn(null);
  } catch (error) {
    const reason = errorText(error);
    app.stealthMode = false;
    showStealth(app, false, STEALTH_REFUSED + reason);
    return { on: false, already: false, error: reason };
  }
  app.stealthMode = true;
  showStealth(app, true);
  app.logger.log('[Ovex Browser] 🛡️ ZVPN Connected - Traffic now protected');
  return { on: true, already: false, error: null };
}

// One click toggles once; the right click opens the privacy dashboard instead
// of the web view's own menu.
export function wireStealthButton({ doc, app, statusManager, privacyDashboard }) {
  const button = doc.getElementById('stealth-btn');
  if (!button) return;
  button.addEventListener('click', () => {
    const current = app();
    if (current) toggleStealthMode(current, statusManager);
  });
  button.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    privacyDashboard.open();
  });
}
