// The built-in pages that the protocol view shows when the native side cannot
// deliver a page. They are fixed markup of our own: nothing from outside goes
// into them.

// Pages ask the main window to open an address through this event, since the
// window itself must never navigate away from its interface.
export const OPEN_ADDRESS_EVENT = 'ovex-open-address';

const PLINKOR_STYLESHEETS = [
  './plinkor/styles/main.css',
  './plinkor/styles/components.css',
  './plinkor/styles/neural.css',
  './plinkor/styles/peers.css',
  './plinkor/styles/distributed-network.css',
];

const ALGORITHMS = [
  ['hot', '🔥 Hot'],
  ['new', '🆕 New'],
  ['top', '⭐ Top'],
  ['neural', '🧠 Neural'],
  ['resonance', '🌊 Resonance'],
];

function page(key, body) {
  return `<div class="protocol-page protocol-${key}">${body}</div>`;
}

function featurePage(key, { heading, subtitle, card, text, status }) {
  return page(
    key,
    `<div class="protocol-hero">
<h1>${heading}</h1>
<p class="protocol-subtitle">${subtitle}</p>
</div>
<div class="protocol-feature-card">
<h3 aria-level="2">${card}</h3>
<p>${text}</p>
${status ? `<div class="protocol-status">${status}</div>` : ''}
</div>`,
  );
}

function plinkorPage() {
  const links = PLINKOR_STYLESHEETS.map((href) => `<link rel="stylesheet" href="${href}">`).join('\n');
  const algorithms = ALGORITHMS.map(
    ([algo, label], i) => `<button class="algo-btn${i === 0 ? ' active' : ''}" data-algo="${algo}">${label}</button>`,
  ).join('\n');
  const stat = (label, id) => `<div class="stat-row"><span class="stat-label">${label}</span><span id="${id}" class="stat-value">--</span></div>`;
  return page(
    'plinkor',
    `${links}
<div id="app">
<nav class="navbar"><div class="nav-container">
<div class="nav-brand"><canvas id="logo-zdog" width="60" height="60"></canvas><h1>Plinkor</h1><div id="neural-status" class="neural-indicator"><span class="pulse"></span>Neural</div></div>
<div class="nav-search"><input type="text" id="search-input" placeholder="Search Plinkor..."><button id="search-btn" aria-label="Search">🔍</button></div>
<div class="nav-actions"><button id="create-post-btn" class="nav-btn">＋ Create</button><button id="communities-btn" class="nav-btn">Communities</button><button id="profile-btn" class="nav-btn avatar-btn" aria-label="Profile"><div id="user-avatar" class="avatar"></div></button></div>
</div></nav>
<aside class="sidebar" aria-label="Feed and communities">
<div class="sidebar-section"><h3 aria-level="2">Feed Algorithm</h3>
${algorithms}
</div>
<div class="sidebar-section"><h3 aria-level="2">Your Communities</h3><div id="user-communities" class="community-list"></div><button class="create-community-btn">+ Create Community</button></div>
<div class="sidebar-section neural-stats"><h3 aria-level="2">Neural Stats</h3><div id="neural-stats-display">
${stat('Neurons:', 'stat-neurons')}
${stat('Synapses:', 'stat-synapses')}
${stat('Generation:', 'stat-generation')}
${stat('Fitness:', 'stat-fitness')}
</div><canvas id="neural-viz" width="200" height="150"></canvas></div>
</aside>
<main class="main-content">
<div id="feed-container" class="feed"></div>
<div id="sentinel" class="sentinel"></div>
<div id="loading" class="loading"><div class="spinner"></div>Loading feed...</div>
</main>
<aside class="right-sidebar" aria-label="Trending and network">
<div class="sidebar-section"><h3 aria-level="2">Trending Communities</h3><div id="trending-communities" class="community-list"></div></div>
<div class="sidebar-section"><h3 aria-level="2">Resonance Network</h3><canvas id="resonance-viz" width="250" height="200"></canvas><p class="resonance-desc">Your neural connections in the Web4</p></div>
</aside>
</div>
<div id="modal-container"></div>
<script type="module">
import('./plinkor/main.js')
  .then(() => console.log('[Plinkor] App initialized'))
  .catch((error) => console.error('[Plinkor] Failed to initialize:', error));
</script>`,
  );
}

function zdomainPage() {
  const tile = (href, title, text) =>
    `<a class="zweb-tile" href="${href}"><span class="zweb-tile-title">${title}</span><span class="zweb-tile-text">${text}</span></a>`;
  return page(
    'zdomain',
    `<div class="protocol-hero">
<h1>Ovex Z Web</h1>
<p class="protocol-subtitle">Lattice Domain Registry - Decentralized Internet</p>
</div>
<div class="znav">
<button class="znav-btn active" data-zview="portal" type="button">Portal</button>
<button class="znav-btn" data-zview="manager" type="button">Domain Manager</button>
<button class="znav-btn" data-zview="search" type="button">Z Search</button>
</div>
<div id="zview-portal" class="zweb-view">
<div class="zweb-tiles">
${tile('http://zsearch.z', '🔍 ZSearch', 'Search the Lattice Web')}
${tile('http://cloud.z', '☁️ Lattice Cloud', 'Cloud Computing Platform')}
${tile('http://storage.z', '💾 Z3 Storage', 'Lattice Storage Network')}
${tile('http://archive.z', '📚 Archive', 'Web5 Archive Network')}
</div>
<div class="zweb-address"><input type="text" id="z-address-input" placeholder="Enter .z domain (e.g., example.z)"><button id="z-go-btn" type="button">Browse</button></div>
</div>
<div id="zview-manager" class="zweb-view" hidden><div id="zns-manager-container"></div></div>
<div id="zview-search" class="zweb-view" hidden>
<div class="zweb-address"><input type="text" id="z-search-input" placeholder="Search the Lattice Web"><button id="z-search-btn" type="button">Search</button></div>
</div>
<script>
(() => {
  const root = document.currentScript.closest('.protocol-zdomain');
  const open = (url) => window.dispatchEvent(new CustomEvent('${OPEN_ADDRESS_EVENT}', { detail: { url } }));
  const buttons = root.querySelectorAll('.znav-btn');
  for (const button of buttons) {
    button.addEventListener('click', () => {
      for (const other of buttons) other.classList.toggle('active', other === button);
      for (const view of root.querySelectorAll('.zweb-view')) view.hidden = view.id !== 'zview-' + button.dataset.zview;
    });
  }
  const address = root.querySelector('#z-address-input');
  const browse = () => {
    const value = address.value.trim();
    if (value) open('http://' + value);
  };
  root.querySelector('#z-go-btn').addEventListener('click', browse);
  address.addEventListener('keydown', (event) => { if (event.key === 'Enter') browse(); });
  const query = root.querySelector('#z-search-input');
  const search = () => {
    const value = query.value.trim();
    if (value) open('httzs://search.z?q=' + encodeURIComponent(value));
  };
  root.querySelector('#z-search-btn').addEventListener('click', search);
  query.addEventListener('keydown', (event) => { if (event.key === 'Enter') search(); });
})();
</script>`,
  );
}

const FALLBACKS = {
  plinkor: plinkorPage,
  zdomain: zdomainPage,
  oxmir: () =>
    featurePage('oxmir', {
      heading: '🔮 Ovex OXMIR',
      subtitle: 'Orchestrated eXchange of Models, Intelligence &amp; Reasoning',
      card: 'OXMIR Dashboard',
      text: 'AI-powered pattern recognition and optimization.',
      status: 'Initializing...',
    }),
  synaptra: () =>
    featurePage('synaptra', {
      heading: '🧠 Ovex Synaptra',
      subtitle: 'Peer-to-Peer Neural Network',
      card: 'Synaptra Network',
      text: 'Connect to the mesh to share neural insights with your peers.',
      status: 'Connecting',
    }),
  dunmarsh: () =>
    featurePage('dunmarsh', {
      heading: '💧 Dunmarsh',
      subtitle: 'Blockchain for Resource Management',
      card: 'Dunmarsh Network',
      text: 'Track and manage resources on the blockchain.',
      status: 'Loading blockchain data...',
    }),
  lattice: () =>
    featurePage('lattice', {
      heading: 'Ovex Lattice Web',
      subtitle: 'Lattice-Secured Communication &amp; Distributed Computing',
      card: 'Lattice Network',
      text: 'Connecting to LatticeRemote service...',
    }),
  internal: () => page('internal', '<h1>Internal Resource</h1><p>This is a localized system asset.</p>'),
  system: () => page('system', '<h1>System Diagnostics</h1><p>Mesh health and monitoring.</p>'),
  zapp: () =>
    page(
      'zapp',
      `<div class="zapp-logo">📦</div>
<h1>ZApp Environment</h1>
<p class="protocol-subtitle">Decentralized Application Framework</p>
<div class="protocol-status">STATUS: INITIALIZING...</div>`,
    ),
};

// The markup of the fallback page for a key; a key without a page of its own
// gets a plain notice naming nothing from outside.
export function fallbackMarkup(key) {
  const build = Object.hasOwn(FALLBACKS, key) ? FALLBACKS[key] : null;
  return build ? build() : page('unknown', '<h1>Page unavailable</h1><p>This built-in page is not available.</p>');
}
