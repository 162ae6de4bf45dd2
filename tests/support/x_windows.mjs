// The program's top-level windows as the X server and the window manager
// show them, read with xwininfo and xprop.
import { execFileSync } from 'node:child_process';

const read = (program, args) => execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// One window by id, or null when it went while it was read. `x`, `y`,
// `width` and `height` are its client area on screen; `frame` is the box
// with the window manager's decorations (the client's own box until the
// window manager has framed it); `props` is what xprop says of its
// frame, process, state and decoration hints; `role` is the role the
// program gave it (its label) and `title` the name it shows.
function windowById(id) {
  let info;
  let props;
  try {
    info = read('xwininfo', ['-id', id]);
    props = read('xprop', ['-id', id, '_NET_FRAME_EXTENTS', '_NET_WM_PID', '_NET_WM_STATE', '_MOTIF_WM_HINTS', 'WM_WINDOW_ROLE', '_NET_WM_NAME']);
  } catch {
    return null;
  }
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const x = num('Absolute upper-left X');
  const y = num('Absolute upper-left Y');
  const width = num('Width');
  const height = num('Height');
  const extents = props.match(/_NET_FRAME_EXTENTS\(CARDINAL\) =\s*(\d+), (\d+), (\d+), (\d+)/);
  const [left, right, top, bottom] = extents ? extents.slice(1).map(Number) : [0, 0, 0, 0];
  const content = { left: x, top: y, right: x + width, bottom: y + height };
  return {
    id,
    x,
    y,
    width,
    height,
    frameX: x - num('Relative upper-left X'),
    frameY: y - num('Relative upper-left Y'),
    outerWidth: width + left + right,
    outerHeight: height + top + bottom,
    content,
    frame: { left: x - left, top: y - top, right: content.right + right, bottom: content.bottom + bottom },
    framed: !!extents,
    mapped: info.includes('IsViewable'),
    hidden: props.includes('_NET_WM_STATE_HIDDEN'),
    pid: Number(props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/)?.[1] ?? 0),
    role: props.match(/WM_WINDOW_ROLE\(STRING\) = "(.*)"/)?.[1] ?? null,
    title: props.match(/_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/)?.[1] ?? null,
    props,
  };
}

// The whole window tree. A window that goes while xwininfo walks the tree
// makes it fail with BadWindow, so a failed walk is tried again.
function windowTree() {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return read('xwininfo', ['-root', '-tree']);
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

// Every top-level window titled `title`, in the order the X server stacks them.
export function windowsTitled(title) {
  const tree = windowTree();
  const out = [];
  for (const line of tree.split('\n')) {
    if (!line.includes(`"${title}"`)) continue;
    const id = line.match(/(0x[0-9a-f]+)/)?.[1];
    const window = id && windowById(id);
    if (window) out.push(window);
  }
  return out;
}

// Every top-level window whose role (the label the program knows it by) is
// `role`, in the order the X server stacks them. A card's window is
// `cardWindows(id)`: its title follows its page, its role stays.
export function windowsWithRole(role) {
  const out = [];
  for (const line of windowTree().split('\n')) {
    // Only the program's top-level windows carry a name and a role.
    if (!/0x[0-9a-f]+ "/.test(line)) continue;
    const id = line.match(/(0x[0-9a-f]+)/)[1];
    let props;
    try {
      props = read('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
    } catch {
      continue;
    }
    if (props.match(/WM_WINDOW_ROLE\(STRING\) = "(.*)"/)?.[1] !== role) continue;
    const window = windowById(id);
    if (window) out.push(window);
  }
  return out;
}

export const cardWindows = (cardId) => windowsWithRole(`card-webview-${cardId}`);

// The pop-up menus on screen: a GTK menu (WebKit's context menu is one) is a
// window of its own on the root, typed as a pop-up menu and not framed by
// the window manager.
export function popupMenus() {
  const out = [];
  for (const line of read('xwininfo', ['-root', '-children']).split('\n')) {
    const id = line.match(/^\s+(0x[0-9a-f]+)/)?.[1];
    if (!id) continue;
    let props;
    try {
      props = read('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']);
    } catch {
      continue;
    }
    if (!props.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) continue;
    const window = windowById(id);
    if (window?.mapped) out.push(window);
  }
  return out;
}
