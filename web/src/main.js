// The main window page: the page-wide singletons in their order, then the
// application object, whose start-up runs at once.
import { installGlobal, invoke, listen, onBeforeClose } from '../shared/ovex_api.js';
import { CardObserver, ThumbnailManager } from './cards/thumbnail_manager.js';
import { CardWindowCover } from './navigation/card_windows.js';
import { buildComponents } from './components.js';
import { OvexAdmin } from './db/ovex_admin.js';
import { BookmarkRepo, CanvasCardsRepo, CardGroupsRepo, DownloadsRepo, HistoryRepo, ZnsRepo } from './db/repositories.js';
import { SessionManager } from './session/session_manager.js';
import { ContextMenu } from './ui/context_menu.js';
import { DatabaseStatus } from './ui/database_status.js';
import { markBlurSupport } from './ui/render_mode.js';
import { ThemeManager } from './ui/theme_manager.js';
import { UnsavedNotice } from './ui/unsaved_notice.js';
import { WexaCanvas } from './main_page_controller.js';

// The shell injects the same API at document start; installing it here as well
// keeps the page working in a web view that did not get the injected copy.
installGlobal();
markBlurSupport();

let app = null;
// One cover for the card windows, shared by everything that opens over the canvas.
const cardWindows = new CardWindowCover(() => app);
const contextMenu = new ContextMenu(document, cardWindows);
const admin = OvexAdmin.getInstance();
// One notice for every change the page could not keep.
const unsaved = new UnsavedNotice(document);
const reportUnsaved = (text) => unsaved.show(text);
new DatabaseStatus({ admin, doc: document, notice: unsaved });
admin.watchServer(listen);
const cardsRepo = new CanvasCardsRepo(admin);
const groupsRepo = new CardGroupsRepo(admin);
const downloadsRepo = new DownloadsRepo(admin);
const znsRepo = new ZnsRepo(admin);
const sessionManager = new SessionManager({ onSaveFailed: reportUnsaved });
const themeManager = new ThemeManager();
const cardObserver = new CardObserver();
const thumbnailManager = new ThumbnailManager({ invoke });
const historyRepo = new HistoryRepo(admin);
const bookmarkRepo = new BookmarkRepo(admin);

const components = buildComponents({
  invoke,
  admin,
  repos: { cardsRepo, groupsRepo, downloadsRepo, znsRepo, historyRepo, bookmarkRepo },
  sessionManager,
  themeManager,
  contextMenu,
  doc: document,
  win: window,
  logger: console,
  app: () => app,
  cardWindows,
  reportUnsaved,
});

app = new WexaCanvas({
  invoke,
  admin,
  cardsRepo,
  groupsRepo,
  historyRepo,
  bookmarkRepo,
  components,
  sessionManager,
  themeManager,
  contextMenu,
  cardObserver,
  thumbnailManager,
  cardWindows,
});

const started = app.init().catch((error) => console.error('[Wexa Canvas] Start-up failed:', error));
// The window closing, or the program asked to end, saves what the timers
// have not saved yet.
onBeforeClose(() => app.sessionCards.saveBeforeClose());

// Kept reachable for the components that join the page later (downloads and
// the name resolver read these repositories); `started` settles once the
// page's start-up has run, for whatever waits for the page to be up.
window.ovexPage = Object.freeze({
  app,
  admin,
  cardsRepo,
  groupsRepo,
  downloadsRepo,
  znsRepo,
  sessionManager,
  themeManager,
  started,
});
