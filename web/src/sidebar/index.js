// Joins the sidebar downloads and history, mesh visualizer, database admin panel and guide to the main window page.
import { opener } from '../../shared/ovex_api.js';
import { DownloadHub } from './download_hub.js';
import { HistoryHub, OPEN_HISTORY_EVENT } from './history_hub.js';
import { NeuralMeshVisualizer } from './neural_mesh_visualizer.js';
import { OvexAdminPanel } from './ovex_admin_panel.js';
import { Wexabot } from './wexabot.js';

export function addSidebarComponents(components, context) {
  const { invoke, admin, repos, doc, win, logger, app, cardWindows, sessionManager } = context;

  components.guide = new Wexabot({ doc, logger });
  components.ovexAdminPanel = new OvexAdminPanel({
    admin,
    cardWindows,
    doc,
    logger,
    // The server's own interface opens in a window of its own, beside the
    // main window.
    openWindow: (url) => invoke('create_tab_window', { url }),
    clearCanvas: async () => (await app()?.deck.clear()) ?? 0,
    sessionManager,
  });
  components.downloadHub = new DownloadHub({
    invoke,
    repo: repos.downloadsRepo,
    doc,
    logger,
    openPath: (path) => opener.openPath(path),
    // The downloads panel replaces whichever tab was shown; the mesh picture
    // has no reason to keep drawing behind it.
    onPanelShown: () => app()?.neuralVisualizer?.stop(),
  });
  components.historyHub = new HistoryHub(repos.historyRepo, { doc });
  components.createNeuralVisualizer = (container) =>
    new NeuralMeshVisualizer(container ?? 'neural-visualizer', {
      doc,
      meshFigures: () => components.statusManager?.getMeshFigures() ?? null,
    });

  // A visit chosen in the history list opens as a card on the canvas.
  win.addEventListener(OPEN_HISTORY_EVENT, (event) => {
    const url = event.detail?.url;
    if (typeof url === 'string' && URL.canParse(url)) app()?.deck.create(url);
  });
}
