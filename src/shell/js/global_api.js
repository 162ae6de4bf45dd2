// Entry of the script the shell injects into every page at document start.
import { installGlobal } from '../../../web/shared/ovex_api.js';

installGlobal();
