// Joins the intelligence suite and the glyph flow language to the main window
// page: the pattern engine, the categoriser, the page-wide flow interpreter and
// the sidebar panel, created in that order.
import { AclCompiler, AclInterpreter } from './acl.js';
import { OxmirEngine } from './oxmir_engine.js';
import { OxmirUI } from './oxmir_ui.js';
import { PatternExtractor } from './pattern_extractor.js';

export { AclCompiler, AclInterpreter, AclLexer, AclParser, TokenType } from './acl.js';
export { OxmirEngine } from './oxmir_engine.js';
export { OxmirUI } from './oxmir_ui.js';
export { PatternExtractor } from './pattern_extractor.js';

// The page's instances, set once the page builds its components.
export let oxmir = null;
export let oxmirUI = null;

export function addIntelligenceComponents(components, context) {
  const logger = context.logger ?? console;
  const engine = new OxmirEngine({ invoke: context.invoke, logger });
  const extractor = new PatternExtractor({ logger });
  const interpreter = new AclInterpreter({ logger });
  const panel = new OxmirUI({
    engine,
    extractor,
    compiler: new AclCompiler(),
    interpreter,
    doc: context.doc ?? document,
    logger,
    meshFigures: () => components.statusManager?.getMeshFigures() ?? null,
  });
  oxmir = engine;
  oxmirUI = panel;
  components.oxmir = engine;
  components.patternExtractor = extractor;
  components.aclInterpreter = interpreter;
  components.oxmirUI = panel;
}
