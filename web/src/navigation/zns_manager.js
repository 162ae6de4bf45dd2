// The domain-manager panel of the name-system view: the domains recorded in
// the zns_domains collection, an availability check with the orbitals, and
// registration of a new name in the local collection.
import { el } from '../ui/dom.js';

const OWNER = 'ovex-system-identity';
const ORBITAL = 'archive2';

export function withZSuffix(name) {
  return name.endsWith('.z') ? name : `${name}.z`;
}

export class ZnsManager {
  // `openAddress` opens an address for the user (the main window has no page
  // history to navigate, so it becomes a card); `prompt` and `alert` are the
  // window's dialogs.
  constructor(containerId, { resolver, repo, doc, logger = console, openAddress, prompt, alert }) {
    this.doc = doc ?? document;
    this.container = this.doc.getElementById(containerId);
    this.resolver = resolver;
    this.repo = repo;
    this.logger = logger;
    const win = this.doc.defaultView;
    this.openAddress = openAddress ?? ((url) => win.location.assign(url));
    this.prompt = prompt ?? ((text) => win.prompt(text));
    this.alert = alert ?? ((text) => win.alert(text));
    this.domains = [];
  }

  async init() {
    if (!this.container) return;
    await this.refreshDomains();
  }

  async refreshDomains() {
    this.domains = await this.repo.getAll();
    this.render();
  }

  render() {
    if (!this.container) return;
    const grid = el('div', { className: 'zns-domain-grid' });
    if (this.domains.length === 0) {
      grid.append(el('p', { className: 'zns-empty', text: 'No .z domains owned. Register one to start!' }));
    } else {
      for (const record of this.domains) grid.append(this.renderDomainCard(record));
    }
    const panel = el('div', { className: 'zns-dashboard' }, [
      el('div', { className: 'zns-header' }, [
        el('h2', { text: 'ZNS Manager' }),
        el('button', { id: 'register-domain-btn', className: 'zns-btn', text: 'Register New Domain', attrs: { type: 'button' } }),
      ]),
      el('div', { className: 'zns-check' }, [
        el('input', {
          id: 'domain-search-input',
          attrs: { type: 'text', placeholder: 'Check domain availability (e.g. workspace.z)', autocomplete: 'off' },
        }),
        el('button', { id: 'check-availability-btn', className: 'zns-btn', text: 'Check', attrs: { type: 'button' } }),
      ]),
      el('div', { id: 'registration-status', className: 'status-msg' }),
      grid,
    ]);
    this.container.replaceChildren(panel);
    this.setupEventListeners();
  }

  renderDomainCard(record) {
    const expiry = record.expiry_date ? new Date(record.expiry_date) : null;
    const expires = expiry && !Number.isNaN(expiry.getTime()) ? expiry.toLocaleDateString() : 'N/A';
    const visit = el('button', { className: 'zns-btn zns-visit', text: 'Visit', attrs: { type: 'button' } });
    visit.addEventListener('click', () => this.openAddress(`http://${record.domain_name}`));
    return el('div', { className: 'zns-domain-card' }, [
      el('div', { className: 'zns-domain-head' }, [
        el('span', { className: 'zns-domain-name', text: record.domain_name }),
        el('span', {
          className: `zns-badge ${record.is_active ? 'active' : 'inactive'}`,
          text: record.is_active ? 'Active' : 'Inactive',
        }),
      ]),
      el('div', { className: 'zns-domain-meta' }, [
        el('span', { text: 'Orbital:' }),
        el('span', { className: 'zns-orbital', text: record.orbital_id || ORBITAL }),
      ]),
      el('div', { className: 'zns-domain-meta' }, [
        el('span', { text: 'Expires:' }),
        el('span', { className: 'zns-expiry', text: expires }),
      ]),
      el('div', { className: 'zns-domain-actions' }, [
        visit,
        el('button', { className: 'zns-btn zns-manage', text: 'Manage', attrs: { type: 'button' } }),
      ]),
    ]);
  }

  setupEventListeners() {
    const find = (id) => this.container.querySelector(`#${id}`);
    find('register-domain-btn').addEventListener('click', () => this.handleRegistration());
    const check = () => this.checkDomain(find('domain-search-input').value);
    find('check-availability-btn').addEventListener('click', check);
    find('domain-search-input').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') check();
    });
  }

  showStatus(text, kind) {
    const status = this.container.querySelector('#registration-status');
    status.textContent = text;
    status.className = `status-msg visible ${kind}`;
  }

  async checkDomain(input) {
    const trimmed = String(input ?? '').trim();
    if (!trimmed) return;
    const name = withZSuffix(trimmed);
    this.showStatus('Checking availability...', 'loading');
    const answer = await this.resolver.checkAvailability(name);
    if (answer?.available === true) {
      this.showStatus(`${name} is available! (Tier: ${answer.tier || 'Standard'})`, 'success');
    } else if (answer?.unreachable) {
      this.showStatus(`Could not check ${name}: no name service answered.`, 'error');
    } else {
      this.showStatus(`${name} is already registered.`, 'error');
    }
  }

  async handleRegistration() {
    this.logger.log('[ZNS] Opening registration workflow');
    const answer = this.prompt('Enter the .z domain name you wish to register:');
    const trimmed = String(answer ?? '').trim();
    if (!trimmed) return;
    const name = withZSuffix(trimmed);
    const record = await this.repo.register({
      domain_name: name,
      owner_address: OWNER,
      is_active: true,
      orbital_id: ORBITAL,
    });
    // The name goes into this machine's collection only; no orbital is told,
    // so no name service stands behind it.
    if (record) {
      this.alert(`${name} is recorded on this machine only: no name service has confirmed the registration.`);
      await this.refreshDomains();
    } else {
      this.alert('Registration failed. Domain may already be taken.');
    }
  }
}
