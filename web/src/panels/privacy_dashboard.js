// The privacy dashboard: local protection counters kept across restarts, the
// ZVPN state and a DNS leak test.
import { holdDialog } from '../../shared/dialog_keys.js';
import { el } from '../ui/dom.js';

export const PRIVACY_STATS_KEY = 'ovex_privacy_stats';

export const COUNTERS = [
  'adsBlocked',
  'trackersBlocked',
  'cookiesBlocked',
  'httpsUpgrades',
  'fingerprintAttempts',
  'dnsLeakTests',
  'totalProtectedRequests',
];

const STAT_CARDS = [
  ['🚫', 'Ads Blocked', 'adsBlocked'],
  ['👁️', 'Trackers', 'trackersBlocked'],
  ['🍪', 'Cookies', 'cookiesBlocked'],
  ['🔒', 'HTTPS Upgrades', 'httpsUpgrades'],
  ['🖐️', 'Fingerprinting', 'fingerprintAttempts'],
  ['🌐', 'DNS Queries', 'dnsLeakTests'],
];

export function zeroStats() {
  return Object.fromEntries(COUNTERS.map((key) => [key, 0]));
}

// A test whose plain lookup got no answer (no network, for one) compared
// nothing; its "not leaked" must not read as a pass.
export function leakTestRan(result) {
  return result?.completed !== false;
}

// The alert a finished leak test shows, one entry per line.
export function leakTestReport(result) {
  const resolvers = Array.isArray(result.detected_resolvers) && result.detected_resolvers.length > 0
    ? result.detected_resolvers.join(', ')
    : 'none detected';
  if (!leakTestRan(result)) {
    return [
      'DNS Leak Test: NOT RUN',
      '',
      `The test could not run: ${result.error ?? 'no answer from the plain DNS resolvers'}`,
      `Provider: ${result.configured_provider}`,
      '',
      'Check the network connection and run the test again.',
    ].join('\n');
  }
  if (result.leaked) {
    return [
      'DNS Leak Test: WARNING',
      '',
      'Leak detected! Your DNS queries may be visible.',
      `Provider: ${result.configured_provider}`,
      `Detected resolvers: ${resolvers}`,
      '',
      'Enable ZVPN to protect your DNS queries.',
    ].join('\n');
  }
  return [
    'DNS Leak Test: PASSED',
    '',
    'No leaks detected.',
    `Provider: ${result.configured_provider}`,
    `Resolvers: ${resolvers}`,
  ].join('\n');
}

export class PrivacyDashboard {
  constructor({ invoke, statusManager, cardWindows = null, doc = document, win = doc.defaultView, logger = console, storage }) {
    this.cardWindows = cardWindows;
    this.invoke = invoke;
    this.statusManager = statusManager;
    this.doc = doc;
    this.win = win;
    this.logger = logger;
    this.storage = storage ?? win.localStorage;
    this.overlay = null;
    this.stats = zeroStats();
    this.loadStats();
  }

  loadStats() {
    const saved = this.storage.getItem(PRIVACY_STATS_KEY);
    if (saved === null) return;
    try {
      const parsed = JSON.parse(saved);
      if (!parsed || typeof parsed !== 'object') throw new Error('not an object');
      // Only numeric counters are taken over, so a damaged entry cannot put
      // text where the dashboard adds numbers.
      for (const key of COUNTERS) {
        if (Number.isFinite(parsed[key])) this.stats[key] = parsed[key];
      }
    } catch {
      this.logger.warn('[PrivacyDashboard] Failed to load stats');
    }
  }

  saveStats() {
    this.storage.setItem(PRIVACY_STATS_KEY, JSON.stringify(this.stats));
  }

  increment(key, n = 1) {
    this.stats[key] = (this.stats[key] ?? 0) + n;
    this.stats.totalProtectedRequests += 1;
    this.saveStats();
  }

  getStats() {
    return { ...this.stats };
  }

  resetStats() {
    this.stats = zeroStats();
    this.saveStats();
    this.logger.log('[PrivacyDashboard] Stats reset');
  }

  open() {
    this.releaseKeys?.();
    this.overlay?.remove();
    this.overlay = this.renderDashboard();
    this.doc.body.append(this.overlay);
    this.cardWindows?.cover(this);
    this.releaseKeys = holdDialog(this.overlay, { close: () => this.close() });
  }

  close() {
    this.releaseKeys?.();
    this.releaseKeys = null;
    this.overlay?.remove();
    this.overlay = null;
    this.cardWindows?.uncover(this);
  }

  renderStatCard(icon, label, value) {
    return el('div', { className: 'privacy-stat-card' }, [
      el('div', { className: 'privacy-stat-icon', text: icon }),
      el('div', { className: 'privacy-stat-value', text: Number(value).toLocaleString() }),
      el('div', { className: 'privacy-stat-label', text: label }),
    ]);
  }

  renderDashboard() {
    const protectedNow = this.statusManager?.getZvpnState() === 'Connected';
    const close = el('button', { className: 'dashboard-close', text: '✕', title: 'Close', attrs: { type: 'button', 'aria-label': 'Close' } });
    close.addEventListener('click', () => this.close());
    const verdict = el('div', {
      className: 'privacy-zvpn-verdict',
      text: protectedNow ? '✅ Protected' : '⚠️ Not Protected',
      style: { color: protectedNow ? '#00d4aa' : '#9ca3af' },
    });
    const zvpnCard = el('div', { className: 'privacy-zvpn-card' }, [
      el('h3', { text: '🛡️ ZVPN Status' }),
      verdict,
      el('p', {
        text: protectedNow
          ? 'Your traffic is encrypted and routed through lattice VPN'
          : 'Enable ZVPN to protect your browsing',
      }),
    ]);
    const grid = el(
      'div',
      { className: 'privacy-stats-grid' },
      STAT_CARDS.map(([icon, label, key]) => this.renderStatCard(icon, label, this.stats[key])),
    );
    const total = el('div', { className: 'privacy-total' }, [
      el('div', { className: 'privacy-total-value', text: Number(this.stats.totalProtectedRequests).toLocaleString() }),
      el('div', { className: 'privacy-total-label', text: 'Total Protected Requests' }),
    ]);
    const leak = el('button', { id: 'dns-leak-test', className: 'privacy-action', text: 'Run DNS Leak Test', attrs: { type: 'button' } });
    leak.addEventListener('click', () => this.runDnsLeakTest());
    const reset = el('button', { id: 'reset-stats', className: 'privacy-action', text: 'Reset Statistics', attrs: { type: 'button' } });
    reset.addEventListener('click', () => {
      if (!this.win.confirm('Reset all privacy statistics?')) return;
      this.resetStats();
      this.open();
    });
    const dialog = el('div', { className: 'privacy-dashboard', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Privacy Dashboard' } }, [
      el('div', { className: 'privacy-dashboard-header' }, [el('h2', { text: '🛡️ Privacy Dashboard' }), close]),
      zvpnCard,
      grid,
      total,
      el('div', { className: 'privacy-actions' }, [leak, reset]),
    ]);
    const overlay = el('div', { className: 'privacy-dashboard-overlay' }, [dialog]);
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) this.close();
    });
    return overlay;
  }

  async runDnsLeakTest() {
    const button = this.overlay?.querySelector('#dns-leak-test') ?? this.doc.getElementById('dns-leak-test');
    if (button) {
      button.textContent = 'Testing...';
      button.disabled = true;
    }
    try {
      const result = await this.invoke('dns_leak_test');
      // Only a test that ran counts, as a failed one does not.
      if (leakTestRan(result)) this.increment('dnsLeakTests');
      this.win.alert(leakTestReport(result));
    } catch (error) {
      this.win.alert(`DNS Leak Test failed: ${error?.message ?? error}`);
    } finally {
      if (button) {
        button.textContent = 'Run DNS Leak Test';
        button.disabled = false;
      }
    }
  }
}
