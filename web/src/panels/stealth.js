// Stealth mode: the address bar's shield button switches ZVPN on and off, and
// card windows created while it is on use the stealth web view.

export const STEALTH_ON_TITLE = 'ZVPN Active - Traffic Protected';
export const STEALTH_OFF_TITLE = 'Enable ZVPN Protection';

export async function toggleStealthMode(app, statusManager) {
  const doc = app.doc;
  const logger = app.logger;
  try {
    app.stealthMode = await statusManager.toggleZvpn();
    const button = doc.getElementById('stealth-btn');
    const status = doc.getElementById('zvpn-status');
    if (button) {
      button.classList.toggle('stealth-on', app.stealthMode);
      button.classList.toggle('stealth-off', !app.stealthMode);
      button.title = app.stealthMode ? STEALTH_ON_TITLE : STEALTH_OFF_TITLE;
    }
    if (status) status.textContent = app.stealthMode ? '🛡️ ZVPN: On' : '🛡️ ZVPN: Off';
    if (app.stealthMode) logger.log('[Ovex Browser] 🛡️ ZVPN Connected - Traffic now protected');
    else logger.log('[Ovex Browser] 🛡️ ZVPN Disconnected');
  } catch (error) {
    logger.error('[Ovex Browser] ZVPN toggle failed:', error);
    app.stealthMode = !app.stealthMode;
  }
  return app.stealthMode;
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
