// The application object of the main window (`WexaCanvas`): it wires the
// page's components together, runs the start-up sequence and keeps the cards
// and their card windows in step. The canvas itself, its pan and zoom, is
// canvas/canvas_engine.js; each part of the page is a controller in the
// modules beside this one, which owns its state and is reached by its name
// here (app.deck, app.windowSync, app.fullscreen, ...).
import { CanvasKeys } from './canvas/canvas_keys.js';
import { CanvasEngine } from './canvas/canvas_engine.js';
import { CardGroupManager } from './cards/card_groups.js';
import { GradientGenerator } from './cards/gradient_generator.js';
import { ResizeHandler } from './cards/resize_handler.js';
import { WebviewManager } from './cards/webview_manager.js';
import { watchPanels } from './navigation/card_windows.js';
import { ControllerHost } from '../shared/controller_host.js';
import { listen as shellListen } from '../shared/ovex_api.js';
import { RainbowEdges } from './ui/rainbow_edges.js';
import { CanvasLayout } from './canvas_layout.js';
import { CanvasMenu } from './canvas_menu.js';
import { CardLifecycle } from './card_lifecycle.js';
import { CardVisits } from './card_visits.js';
import { CardWindowBounds } from './card_window_bounds.js';
import { CardWindowSync } from './card_window_sync.js';
import { EngineActions } from './engine_actions.js';
import { FullscreenCard } from './fullscreen_card.js';
import { ProtocolViews } from './protocol_views.js';
import { SessionCards } from './session_cards.js';
import { SidebarControls } from './sidebar_controls.js';
import { WindowFrame } from './window_frame.js';

export { CARD_ANIMATION_MS } from './card_window_sync.js';
export { visitAddress } from './card_visits.js';

const MIGRATED_KEY = 'ovex_migrated';
// What the native side sends as a card window's page moves on.
export const CARD_PAGE_EVENT = 'card-webview-changed';
// A key pressed in a card window that is the canvas's (Escape, F6).
export const CARD_KEY_EVENT = 'card-webview-key';
const WINDOW_MODULE_URL = '/assets/window-Df5nU_i-.js';

export class WexaCanvas extends ControllerHost {
  constructor(parts) {
    super();
    this.doc = parts.doc ?? document;
    this.win = this.doc.defaultView;
    this.logger = parts.logger ?? console;
    this.invoke = parts.invoke;
    this.admin = parts.admin;
    this.cardsRepo = parts.cardsRepo;
    this.sessionManager = parts.sessionManager;
    this.themeManager = parts.themeManager;
    this.contextMenu = parts.contextMenu;
    this.cardObserver = parts.cardObserver;
    this.thumbnailManager = parts.thumbnailManager;
    this.cardWindows = parts.cardWindows ?? null;
    this.storage = parts.storage ?? this.win.localStorage;
    this.loadWindowApi = parts.loadWindowApi ?? (() => import(/* external */ WINDOW_MODULE_URL));
    this.listen = parts.listen ?? shellListen;
    // Components built by their own modules join here as they are added.
    this.components = parts.components ?? {};

    this.canvasEngine = null;
    this.rainbowEdges = new RainbowEdges({ doc: this.doc, logger: this.logger });
    this.searchEngine = this.components.searchEngine ?? null;
    this.gradientGen = new GradientGenerator();
    this.webviewManager = new WebviewManager({
      invoke: this.invoke,
      cardsRepo: this.cardsRepo,
      logger: this.logger,
      // A card whose window could not be opened says why where its page would be.
      onCreated: (cardId, error) => this.cards.get(cardId)?.showLoadFailure(error),
    });
    this.resizeHandler = new ResizeHandler();
    this.groupManager = new CardGroupManager({ repo: parts.groupsRepo, logger: this.logger });
    this.historyRepo = parts.historyRepo;
    this.bookmarkRepo = parts.bookmarkRepo;
    this.settingsUI = this.components.settingsUI ?? null;
    this.ovexAdminPanel = this.components.ovexAdminPanel ?? null;
    this.migrationWizard = this.components.migrationWizard ?? null;
    this.downloadHub = this.components.downloadHub ?? null;
    this.historyHub = this.components.historyHub ?? null;
    this.protocolLoader = this.components.protocolLoader ?? null;
    this.bottomNav = this.components.bottomNav ?? null;
    this.omnibox = null;
    this.neuralVisualizer = null;
    this.oxmir = this.components.oxmir ?? null;
    this.oxmirUI = this.components.oxmirUI ?? null;
    this.statusManager = this.components.statusManager ?? null;
    this.privacyDashboard = this.components.privacyDashboard ?? null;
    this.cards = new Map();
    this.stealthMode = false;
    // Settles once the canvas stands with the last session's cards on it.
    this.canvasReady = new Promise((resolve) => {
      this.markCanvasReady = resolve;
    });
    // The page's features, each with the part of the page it owns; they wire
    // themselves up once the page's services stand.
    this.frame = new WindowFrame(this);
    this.canvasMenu = new CanvasMenu(this);
    this.sidebar = new SidebarControls(this);
    this.engineActions = new EngineActions(this);
    this.views = new ProtocolViews(this);
    // The cards: made and taken off, laid out, their windows placed and kept
    // in step, their pages followed, one shown in fullscreen, and the
    // session they make.
    this.deck = new CardLifecycle(this);
    this.layout = new CanvasLayout(this);
    this.windowBounds = new CardWindowBounds(this);
    this.windowSync = new CardWindowSync(this);
    this.visits = new CardVisits(this);
    this.fullscreen = new FullscreenCard(this);
    this.sessionCards = new SessionCards(this);
  }

  async init() {
    const log = this.logger;
    log.log('[Wexa Canvas] Initializing infinite canvas browser...');
    this.themeManager.setTheme(this.themeManager.getTheme());
    this.rainbowEdges.init();
    if (this.searchEngine) await this.searchEngine.init();

    // The address bar takes addresses while the page still waits for its
    // database, which takes a while when the server cannot start; they open
    // as cards once the canvas stands.
    this.components.setupNavigation?.(this);
    try {
      await this.admin.init();
      log.log('[Wexa Canvas] ✅ OvexAdmin backend ready');
      this.downloadHub?.settleEarlierRun();
      this.neuralVisualizer = this.components.createNeuralVisualizer?.(this.doc.getElementById('neural-visualizer')) ?? null;
      // The wizard is offered at each start until an import has run: "Maybe
      // Later" means a later start, not never.
      if (this.migrationWizard && this.storage.getItem(MIGRATED_KEY) === null) {
        this.migrationWizard.onImported(() => this.storage.setItem(MIGRATED_KEY, 'true'));
        this.migrationWizard.show();
      }
    } catch (error) {
      log.error('[Wexa Canvas] ❌ OvexAdmin failed:', error);
      log.warn('[Wexa Canvas] Continuing without OvexAdmin - features limited');
    }

    if (this.bottomNav) this.bottomNav.init();
    if (this.oxmir && this.oxmirUI) {
      await this.oxmir.initialize();
      this.oxmirUI.init();
      log.log('[Wexa Canvas] 🧠 Oxmir Intelligence suite initialized');
    }
    this.notifyControllers('hostConnected');

    const area = this.doc.getElementById('content-area');
    area.replaceChildren();
    this.canvasEngine = new CanvasEngine(
      area,
      { minZoom: 0.1, maxZoom: 3, cardWidth: 400, cardHeight: 300 },
      { logger: this.logger },
    );
    log.log('[Wexa Canvas] Canvas engine initialized');
    this.canvasKeys = new CanvasKeys(this.canvasEngine, {
      cards: () => [...this.cards.values()],
      reveal: (card) => this.layout.reveal(card),
    });
    this.canvasEngine.setOnTransformUpdate(() => this.windowSync.sync());
    watchPanels(this.doc, () => this.windowSync.sync());
    this.win.addEventListener('resize', () => this.windowSync.sync());
    this.listen(CARD_PAGE_EVENT, ({ payload }) => this.visits.follow(payload)).catch((error) =>
      this.logger.error('[Wexa Canvas] Failed to follow the card windows:', error),
    );
    this.listen(CARD_KEY_EVENT, ({ payload }) => this.fullscreen.key(payload)).catch((error) =>
      this.logger.error('[Wexa Canvas] Failed to follow the card windows\' keys:', error),
    );
    this.groupManager.setLayer(this.canvasEngine.groupsLayer);
    this.groupManager.setCardsReference(this.cards);

    // The session record is the page's own: it is restored with the
    // database down too, rather than replaced by the default cards.
    await this.sessionCards.restoreFromManager();
    this.markCanvasReady();

    this.engineActions.expose();
    await this.groupManager.loadGroups(this.cards);
    if (this.statusManager) {
      await this.statusManager.init();
      log.log('[Wexa Canvas] 📊 Status manager initialized');
    }
    this.sessionManager.enableAutoSave(() => this.sessionCards.list());
    log.log('[Wexa Canvas] 💾 Session auto-save enabled');
    log.log('[Wexa Canvas] ✓ Initialized - Infinite canvas active');
  }
}
