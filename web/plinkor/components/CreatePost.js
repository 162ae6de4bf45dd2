// The "Create Post" dialog. Each call opens a fresh dialog; the dialog asks
// for the communities, checks the form, creates the post through the API
// layer and hands the new record to its caller. A post can go to a new
// community named in the dialog: the only way when the store has none yet
// (a new profile), and a choice of the list at any time.
import { PlinkorAPI, messageOf } from '../lib/api.js';
import { holdDialog } from '../../shared/dialog_keys.js';

const OPEN_DELAY_MS = 10;
const CLOSE_DELAY_MS = 300;
const TOAST_MS = 3000;
export const SAMPLE_POST_TOAST = 'Sample data: post kept on this device only, not in the community store';

// The community list's last choice, which asks for the name of a new one.
const NEW_COMMUNITY = 'new-community';
const NEW_COMMUNITY_LABEL = '+ New community...';
const FIRST_COMMUNITY_HINT = 'There is no community yet: name one for your post';
const NEW_COMMUNITY_HINT = 'Name the new community for your post';

const TYPES = [
  ['text', 'Text Post'],
  ['link', 'Link'],
  ['image', 'Image'],
  ['video', 'Video'],
];

const DIALOG_TEMPLATE = `
  <div class="modal create-post-dialog" role="dialog" aria-modal="true" aria-labelledby="create-post-heading">
    <div class="modal-header">
      <h2 id="create-post-heading">Create Post</h2>
      <button type="button" class="modal-close" aria-label="Close">×</button>
    </div>
    <form id="create-post-form" class="create-post-form">
      <div class="form-group">
        <label for="post-community">Community</label>
        <select id="post-community" required>
          <option value="">Select a community...</option>
        </select>
      </div>
      <div class="form-group" id="post-new-community-group" style="display: none">
        <label for="post-new-community">New community</label>
        <input type="text" id="post-new-community" maxlength="100" placeholder="There is no community yet: name one for your post">
      </div>
      <div class="form-group">
        <label for="post-type">Type</label>
        <select id="post-type" required></select>
      </div>
      <div class="form-group">
        <label for="post-title">Title</label>
        <input type="text" id="post-title" required maxlength="300" placeholder="An interesting title...">
      </div>
      <div class="form-group" id="post-content-group">
        <label for="post-content">Content</label>
        <textarea id="post-content" placeholder="What's on your mind?"></textarea>
      </div>
      <div class="form-group" id="post-url-group">
        <label for="post-url">URL</label>
        <input type="url" id="post-url" placeholder="https://...">
      </div>
      <p class="create-post-error" role="alert" hidden></p>
      <div class="form-actions">
        <button type="button" class="btn btn-secondary cancel-btn">Cancel</button>
        <button type="submit" class="btn btn-primary submit-btn">Create Post</button>
      </div>
    </form>
  </div>`;

const THINKING =
  '<span class="ai-thinking"><span class="dot"></span><span class="dot"></span><span class="dot"></span></span>';

// Text posts carry a body; the other kinds carry an address instead. What was
// typed into the hidden field is kept and sent all the same.
function applyTypeRule(overlay, type) {
  const isText = type === 'text';
  overlay.querySelector('#post-content-group').style.display = isText ? '' : 'none';
  overlay.querySelector('#post-content').required = isText;
  overlay.querySelector('#post-url-group').style.display = isText ? 'none' : '';
  overlay.querySelector('#post-url').required = !isText;
}

export function showToast(message) {
  const doc = globalThis.document;
  const toast = doc.createElement('div');
  toast.className = 'create-post-toast';
  // Said by a screen reader as it appears.
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-atomic', 'true');
  toast.textContent = message;
  Object.assign(toast.style, {
    position: 'fixed',
    top: '20px',
    right: '20px',
    background: '#00ff88',
    color: '#0a0a0a',
    padding: '16px 32px',
    borderRadius: '12px',
    fontWeight: '600',
    zIndex: '10001',
    transition: 'opacity 0.3s ease',
  });
  doc.body.append(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => toast.remove(), 300);
  }, TOAST_MS);
  return toast;
}

// Says in the dialog why the last request failed; an empty text hides it.
function showFailure(overlay, text) {
  const line = overlay.querySelector('.create-post-error');
  line.textContent = text;
  line.hidden = text === '';
}

// With no community to pick, the dialog asks for the name of a new one in
// place of the list; with the list's "new community" choice, below it.
function askForCommunity(overlay, asking, { keepList = false } = {}) {
  overlay.querySelector('#post-community').closest('.form-group').style.display = asking && !keepList ? 'none' : '';
  overlay.querySelector('#post-community').required = !asking;
  overlay.querySelector('#post-new-community-group').style.display = asking ? '' : 'none';
  const input = overlay.querySelector('#post-new-community');
  input.required = asking;
  input.placeholder = keepList ? NEW_COMMUNITY_HINT : FIRST_COMMUNITY_HINT;
}

// Keeps the "new community" choice last in the list.
function addNewCommunityChoice(select) {
  const option = select.ownerDocument.createElement('option');
  option.value = NEW_COMMUNITY;
  option.textContent = NEW_COMMUNITY_LABEL;
  select.append(option);
}

function addCommunityOption(select, community) {
  const option = select.ownerDocument.createElement('option');
  option.value = String(community.id);
  option.textContent = community.name ?? '';
  select.insertBefore(option, select.querySelector(`option[value="${NEW_COMMUNITY}"]`));
  return option;
}

// The community picked, or the one named in the dialog, made now.
async function chosenCommunity(overlay) {
  const select = overlay.querySelector('#post-community');
  if (select.value && select.value !== NEW_COMMUNITY) return select.value;
  const input = overlay.querySelector('#post-new-community');
  const name = input.required ? input.value.trim() : '';
  if (!name) return null;
  let community;
  try {
    community = await PlinkorAPI.createCommunity(name, null);
  } catch (error) {
    console.error('Failed to create community:', error);
    showFailure(overlay, `Failed to create community: ${messageOf(error)}`);
    return undefined;
  }
  // A later try of the post goes to this community instead of making another.
  select.value = addCommunityOption(select, community).value;
  askForCommunity(overlay, false);
  return select.value;
}

// What lets the keyboard of each open dialog go.
const releases = new WeakMap();

function closeDialog(overlay) {
  releases.get(overlay)?.();
  releases.delete(overlay);
  overlay.classList.remove('active');
  setTimeout(() => overlay.remove(), CLOSE_DELAY_MS);
}

async function loadCommunities(overlay, communityId) {
  const select = overlay.querySelector('#post-community');
  let communities;
  try {
    communities = await PlinkorAPI.listCommunities(50, 0);
  } catch (error) {
    console.error('Failed to load communities:', error);
    showFailure(overlay, `Failed to load communities: ${messageOf(error)}`);
    return;
  }
  const list = Array.isArray(communities) ? communities : [];
  addNewCommunityChoice(select);
  for (const community of list) addCommunityOption(select, community);
  if (list.length === 0) askForCommunity(overlay, true);
  // The caller's community when the list holds it, else the first one.
  const wanted = [...select.options].find(
    (option) => option.value !== '' && communityId != null && option.value === String(communityId),
  );
  if (wanted) select.value = wanted.value;
  else if (list.length > 0) select.selectedIndex = 1;
}

async function submit(overlay, userId, onPostCreated) {
  const button = overlay.querySelector('.submit-btn');
  if (button.disabled) return;
  const select = overlay.querySelector('#post-community');
  const newName = overlay.querySelector('#post-new-community');
  const picked = select.value && select.value !== NEW_COMMUNITY;
  if (!picked && !(newName.required && newName.value.trim())) {
    globalThis.alert('Please select a community');
    return;
  }
  const postType = overlay.querySelector('#post-type').value;
  const title = overlay.querySelector('#post-title').value;
  const content = overlay.querySelector('#post-content').value;
  const url = overlay.querySelector('#post-url').value;

  button.disabled = true;
  button.innerHTML = THINKING;
  showFailure(overlay, '');
  const enable = () => {
    button.disabled = false;
    button.textContent = 'Create Post';
  };
  const communityId = await chosenCommunity(overlay);
  if (!communityId) {
    enable();
    return;
  }
  let post;
  try {
    post = await PlinkorAPI.createPost(communityId, postType, title, content || null, url || null, userId);
  } catch (error) {
    console.error('Failed to create post:', error);
    showFailure(overlay, `Failed to create post: ${messageOf(error)}`);
    enable();
    return;
  }
  closeDialog(overlay);
  if (typeof onPostCreated === 'function') onPostCreated(post);
  // On sample data nothing reaches the store: the post is kept in this
  // page's storage only, and the toast says so.
  showToast(PlinkorAPI.isMockMode() ? SAMPLE_POST_TOAST : 'Post created successfully!');
}

export function showCreatePostModal(userId, onPostCreated, communityId) {
  const doc = globalThis.document;
  const overlay = doc.createElement('div');
  overlay.className = 'modal-overlay';
  overlay.id = 'create-post-modal';
  overlay.innerHTML = DIALOG_TEMPLATE;

  const typeSelect = overlay.querySelector('#post-type');
  for (const [value, label] of TYPES) {
    const option = doc.createElement('option');
    option.value = value;
    option.textContent = label;
    typeSelect.append(option);
  }
  typeSelect.value = 'text';
  doc.body.append(overlay);
  applyTypeRule(overlay, 'text');

  loadCommunities(overlay, communityId);

  const close = () => closeDialog(overlay);
  overlay.querySelector('.modal-close').addEventListener('click', close);
  overlay.querySelector('.cancel-btn').addEventListener('click', close);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) close();
  });
  typeSelect.addEventListener('change', () => applyTypeRule(overlay, typeSelect.value));
  const communitySelect = overlay.querySelector('#post-community');
  communitySelect.addEventListener('change', () => {
    const naming = communitySelect.value === NEW_COMMUNITY;
    askForCommunity(overlay, naming, { keepList: true });
    if (naming) overlay.querySelector('#post-new-community').focus();
  });
  // The browser's own validation runs before this handler is reached, so an
  // invalid form never gets here.
  overlay.querySelector('#create-post-form').addEventListener('submit', (event) => {
    event.preventDefault();
    submit(overlay, userId, onPostCreated);
  });

  setTimeout(() => overlay.classList.add('active'), OPEN_DELAY_MS);
  releases.set(overlay, holdDialog(overlay, { close }));
  return overlay;
}

export default showCreatePostModal;
