// Joins the address bar, suggestions, name resolver, protocol views and bottom bar to the main window page.
import { setupAddressBar } from './address_bar.js';
import { BottomNav } from './bottom_nav.js';
import { OPEN_ADDRESS_EVENT } from './fallback_pages.js';
import { Omnibox } from './omnibox.js';
import { ProtocolLoader } from './protocol_loader.js';
import { SearchEngine } from './search_engine.js';
import { ZnsManager } from './zns_manager.js';
import { ZResolver } from './z_resolver.js';

export function addNavigationComponents(components, context) {
  const { invoke, repos, doc, win, logger, app, cardWindows } = context;

  // Built-in pages open addresses as cards and hand the user back to the
  // canvas, where the new card is.
  const openAddress = (url) => {
    const canvas = app();
    if (!canvas || typeof url !== 'string' || !URL.canParse(url)) return;
    canvas.deck.create(url);
    canvas.views?.showCanvas();
  };

  const zResolver = new ZResolver({ logger });
  components.zResolver = zResolver;
  components.searchEngine = new SearchEngine({ storage: win.localStorage, logger });
  components.protocolLoader = new ProtocolLoader({
    invoke,
    doc,
    logger,
    app,
    cardWindows,
    createZnsManager: (containerId) =>
      new ZnsManager(containerId, { resolver: zResolver, repo: repos.znsRepo, doc, logger, openAddress }),
  });
  components.bottomNav = new BottomNav({
    doc,
    onProtocolClick: (key) => app()?.views.show(key),
    onViviClick: () => app()?.views?.showCanvas(),
  });
  components.setupNavigation = (canvas) => {
    setupAddressBar(canvas, { doc });
    canvas.omnibox = new Omnibox(doc.getElementById('url-input'), { doc, app, cardWindows });
  };
  win.addEventListener(OPEN_ADDRESS_EVENT, (event) => openAddress(event.detail?.url));
}
