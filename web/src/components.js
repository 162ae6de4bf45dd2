// The components of the main window page that live in their own folders.
// Each group adds its members to the `components` object that WexaCanvas
// reads in its constructor; `context.app()` gives the application object once
// it exists, for components that act on cards.
import { addIntelligenceComponents } from './intelligence/index.js';
import { addNavigationComponents } from './navigation/index.js';
import { addPanelComponents } from './panels/index.js';
import { addSidebarComponents } from './sidebar/index.js';

export function buildComponents(context) {
  const components = {};
  addNavigationComponents(components, context);
  addPanelComponents(components, context);
  addSidebarComponents(components, context);
  addIntelligenceComponents(components, context);
  return components;
}
