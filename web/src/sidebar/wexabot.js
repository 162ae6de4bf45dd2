// The guide: a scripted chat that walks the user through a first tour and
// runs a few page actions through `window.wexa`.
import { holdDialog } from '../../shared/dialog_keys.js';
import { LatestCall } from '../../shared/latest_call.js';
import { el } from '../ui/dom.js';
import { scopeInterfaceStyleText } from '../navigation/scoped_styles.js';

export const TEXT_PAUSE_MS = 1500;
export const ACTION_PAUSE_MS = 1000;
export const ANSWER_PAUSE_MS = 500;
const STYLE_ID = 'wexabot-styles';

const ONBOARDING = {
  id: 'onboarding',
  name: 'Ovex Welcome',
  startBlockId: 'welcome',
  blocks: [
    {
      id: 'welcome',
      type: 'text',
      content: 'Welcome to Ovex Browser! I am your Wexa Neural Guide. Ready to explore the lattice web?',
      nextId: 'intro_choices',
    },
    {
      id: 'intro_choices',
      type: 'choice',
      content: 'What would you like to do first?',
      options: [
        { label: 'Show me Plinkor 🌐', nextId: 'go_plinkor' },
        { label: 'Secure my connection 🛡️', nextId: 'go_stealth' },
        { label: 'How does it work? 🧠', nextId: 'explain_wexa' },
      ],
    },
    {
      id: 'go_plinkor',
      type: 'action',
      content: 'Launching Plinkor - your decentralized social grid.',
      action: 'open_plinkor',
      nextId: 'done',
    },
    {
      id: 'go_stealth',
      type: 'action',
      content: 'Activating Lattice Stealth (ZVPN). All traffic is now tunnelled through the mesh.',
      action: 'enable_zvpn',
      nextId: 'done',
    },
    {
      id: 'explain_wexa',
      type: 'text',
      content:
        'Ovex is powered by the Wexa Engine. It is not just a browser, it is a hyper-orchestrator that syncs your data across orbitals.',
      nextId: 'intro_choices',
    },
    { id: 'done', type: 'text', content: 'Excellent. You are now synchronized. Any more questions?' },
  ],
};

// Page actions by name, each a method of `window.wexa`.
const ACTIONS = {
  open_settings: 'openSettings',
  enable_zvpn: 'enableStealthMode',
  open_plinkor: 'openPlinkor',
};

// Actions whose block tells of their effect: the guide says it only once the
// action has had it, and otherwise says what did happen. Each maps the
// action's outcome ({on, already, error}) to the message and the next block.
const REPORTED_ACTIONS = {
  enable_zvpn: {
    pending: 'Connecting to ZVPN...',
    report(block, outcome) {
      if (outcome?.error) {
        return { text: `ZVPN could not be turned on: ${outcome.error}`, nextId: 'intro_choices' };
      }
      if (!outcome?.on) return { text: 'ZVPN is still off.', nextId: 'intro_choices' };
      if (outcome.already) {
        return { text: 'Lattice Stealth (ZVPN) is already active. All traffic is tunnelled through the mesh.', nextId: block.nextId };
      }
      return { text: block.content, nextId: block.nextId };
    },
  },
};

const STYLES = `
.wexabot-overlay {
  position: fixed; right: 30px; bottom: 80px; z-index: 10002;
  width: 380px; max-height: 600px; display: flex; flex-direction: column;
  background: rgba(10, 10, 16, 0.88); backdrop-filter: blur(20px);
  border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 24px;
  box-shadow: 0 24px 60px rgba(0, 0, 0, 0.5); color: #fff; overflow: hidden;
  animation: wexabot-slide-in 0.4s ease;
}
@keyframes wexabot-slide-in { from { opacity: 0; transform: translateY(24px); } to { opacity: 1; transform: none; } }
.wexabot-header {
  display: flex; align-items: center; justify-content: space-between;
  padding: 14px 18px; border-bottom: 1px solid rgba(255, 255, 255, 0.08); font-weight: 600;
}
#close-wexabot { border: 0; background: none; color: #b0b0b0; font-size: 20px; cursor: pointer; }
#close-wexabot:hover { color: #fff; }
#wexabot-messages { flex: 1; overflow-y: auto; padding: 16px; display: flex; flex-direction: column; gap: 10px; }
.wexabot-message { max-width: 85%; padding: 10px 14px; border-radius: 16px; font-size: 13px; line-height: 1.45; }
.wexabot-message.bot { align-self: flex-start; background: rgba(255, 255, 255, 0.07); }
.wexabot-message.user { align-self: flex-end; background: rgba(0, 242, 254, 0.18); color: #00f2fe; }
.wexabot-options { display: flex; flex-wrap: wrap; gap: 8px; }
.wexabot-option {
  padding: 8px 12px; border-radius: 999px; border: 1px solid rgba(0, 212, 170, 0.5);
  background: rgba(0, 212, 170, 0.1); color: #fff; font-size: 12px; cursor: pointer;
}
.wexabot-option:hover { background: rgba(0, 212, 170, 0.25); }
.wexabot-footer { display: none; padding: 12px; border-top: 1px solid rgba(255, 255, 255, 0.08); }
.wexabot-footer input { width: 100%; }
`;

export class Wexabot {
  constructor({ doc = document, logger = console } = {}) {
    this.doc = doc;
    this.win = doc.defaultView;
    this.logger = logger;
    this.container = null;
    this.currentFlow = null;
    this.currentBlock = null;
    // Steps waiting on a pause; closing or restarting the guide drops them,
    // so no message or action of an earlier run lands afterwards.
    this.timers = new Set();
    // Starting and closing supersede the action under way, so that one that
    // answers after the guide was closed or started again reports nothing.
    this.action = new LatestCall();
    if (!doc.getElementById(STYLE_ID)) {
      doc.head.append(el('style', { id: STYLE_ID, text: scopeInterfaceStyleText(STYLES) }));
    }
  }

  getMockOnboardingFlow() {
    return ONBOARDING;
  }

  // There is one built-in flow, whichever is asked for.
  startFlow(flowId) {
    try {
      this.cancelPending();
      this.action.supersede();
      this.currentFlow = this.getMockOnboardingFlow();
      this.renderOverlay();
      this.goToBlock(this.currentFlow.startBlockId);
    } catch (error) {
      this.logger.error('[Wexabot] Failed to start flow:', error);
    }
  }

  renderOverlay() {
    if (this.container) return;
    const close = el('button', { id: 'close-wexabot', text: '×', title: 'Close', attrs: { type: 'button', 'aria-label': 'Close' } });
    close.addEventListener('click', () => this.close());
    this.messages = el('div', { id: 'wexabot-messages' });
    this.container = el('div', { className: 'wexabot-overlay' }, [
      el('div', { className: 'wexabot-header' }, [el('span', { text: '✨ Ovex Guide' }), close]),
      this.messages,
      el('div', { className: 'wexabot-footer' }, [
        el('input', { attrs: { type: 'text', placeholder: 'Type a message...' } }),
      ]),
    ]);
    this.doc.body.append(this.container);
    // Escape closes the guide; Tab may leave it for the page.
    this.releaseKeys = holdDialog(this.container, { close: () => this.close(), modal: false });
  }

  later(ms, step) {
    const timer = this.win.setTimeout(() => {
      this.timers.delete(timer);
      step();
    }, ms);
    this.timers.add(timer);
  }

  cancelPending() {
    for (const timer of this.timers) this.win.clearTimeout(timer);
    this.timers.clear();
  }

  goToBlock(id) {
    const block = this.currentFlow?.blocks.find((b) => b.id === id);
    if (!block) return;
    this.currentBlock = block;
    if (block.type === 'action' && REPORTED_ACTIONS[block.action]) {
      this.runReportedAction(block);
      return;
    }
    this.addMessage(block.content, 'bot');
    if (block.type === 'text' && block.nextId) {
      this.later(TEXT_PAUSE_MS, () => this.goToBlock(block.nextId));
    } else if (block.type === 'choice') {
      this.renderOptions(block.options ?? []);
    } else if (block.type === 'action') {
      this.handleAction(block.action);
      if (block.nextId) this.later(ACTION_PAUSE_MS, () => this.goToBlock(block.nextId));
    }
  }

  async runReportedAction(block) {
    const reported = REPORTED_ACTIONS[block.action];
    this.addMessage(reported.pending, 'bot');
    const { superseded, value: outcome } = await this.action.run(() => this.handleAction(block.action));
    if (superseded) return;
    const { text, nextId } = reported.report(block, outcome);
    this.addMessage(text, 'bot');
    if (nextId) this.later(ACTION_PAUSE_MS, () => this.goToBlock(nextId));
  }

  addMessage(text, sender) {
    if (!this.container) return;
    this.messages.append(el('div', { className: `wexabot-message ${sender}`, text }));
    this.messages.scrollTop = this.messages.scrollHeight;
  }

  renderOptions(options) {
    if (!this.container) return;
    const row = el('div', { className: 'wexabot-options' });
    for (const option of options) {
      const choice = el('button', { className: 'wexabot-option', text: option.label, attrs: { type: 'button' } });
      choice.addEventListener('click', () => {
        row.remove();
        this.addMessage(option.label, 'user');
        this.later(ANSWER_PAUSE_MS, () => this.goToBlock(option.nextId));
      });
      row.append(choice);
    }
    this.messages.append(row);
    this.messages.scrollTop = this.messages.scrollHeight;
  }

  // Answers the action's own answer, or nothing when it failed or is missing.
  async handleAction(action) {
    this.logger.log(`[Wexabot] Executing action: ${action}`);
    const method = ACTIONS[action];
    if (!method) return undefined;
    const actions = this.win.wexa;
    if (typeof actions?.[method] !== 'function') {
      this.logger.warn(`[Wexabot] Action not available yet: ${action}`);
      return undefined;
    }
    try {
      return await actions[method]();
    } catch (error) {
      this.logger.error('[Wexabot] Action failed:', error);
      return undefined;
    }
  }

  close() {
    this.cancelPending();
    this.action.supersede();
    this.container?.remove();
    this.container = null;
    this.messages = null;
    this.releaseKeys?.();
    this.releaseKeys = null;
  }
}
