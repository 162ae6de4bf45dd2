// The community view's style sheet. Every rule sits under the view's root
// class, so the page's post cards, buttons and dialogs keep the look of the
// page's own style sheets.
export const STYLE_ID = 'community-view-styles';

export const STYLES = `
.community-view { background: #0a0a0a; min-height: 100vh; color: #fff; }
.community-view .cv-banner { padding: 40px 24px; }
.community-view .cv-banner-row {
  max-width: 1200px; margin: 0 auto; display: flex; align-items: center; gap: 24px;
}
.community-view .cv-icon {
  width: 80px; height: 80px; flex: none; display: flex; align-items: center; justify-content: center;
  border-radius: 16px; border: 3px solid rgba(255, 255, 255, 0.2); font-size: 36px; font-weight: 700; color: #fff;
}
.community-view .cv-identity { flex: 1; min-width: 0; }
.community-view .cv-name { font-size: 32px; font-weight: 700; color: #fff; margin-bottom: 4px; }
.community-view .cv-description { color: rgba(255, 255, 255, 0.8); margin-bottom: 8px; }
.community-view .cv-figures { display: flex; gap: 24px; align-items: center; color: rgba(255, 255, 255, 0.7); }
.community-view .cv-figures strong { color: #fff; font-weight: 700; }
.community-view .cv-lattice-badge {
  padding: 4px 12px; border-radius: 999px; font-size: 12px; font-weight: 600; color: #000;
  background: linear-gradient(135deg, #00ffff, #ff00ff);
}
.community-view .cv-actions { display: flex; gap: 12px; }
.community-view .cv-join-btn, .community-view .cv-create-btn {
  border-radius: 24px; padding: 10px 24px; font-weight: 600; cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-join-btn { background: #fff; color: #000; border: 1px solid #fff; }
.community-view .cv-join-btn.joined {
  background: rgba(255, 255, 255, 0.2); color: #fff; border: 1px solid rgba(255, 255, 255, 0.3);
}
.community-view .cv-create-btn {
  background: rgba(255, 255, 255, 0.1); color: #fff; border: 1px solid rgba(255, 255, 255, 0.2);
}
.community-view .cv-content {
  max-width: 1200px; margin: 0 auto; padding: 24px; display: grid;
  grid-template-columns: minmax(0, 1fr) 320px; gap: 24px;
}
.community-view .cv-tabs { display: flex; border-bottom: 1px solid rgba(255, 255, 255, 0.1); margin-bottom: 16px; }
.community-view .cv-tab {
  padding: 12px 24px; font-weight: 600; color: rgba(255, 255, 255, 0.6); background: none; border: none;
  border-bottom: 2px solid transparent; cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-tab.active { color: #00ffff; border-bottom-color: #00ffff; }
.community-view .cv-sort-bar {
  display: flex; gap: 8px; padding: 12px; background: rgba(255, 255, 255, 0.03); border-radius: 8px;
  margin-bottom: 16px; flex-wrap: wrap;
}
.community-view .cv-sort-btn {
  border-radius: 20px; padding: 8px 16px; border: none; background: none; color: rgba(255, 255, 255, 0.6);
  cursor: pointer; transition: all 0.2s ease;
}
.community-view .cv-sort-btn:hover { background: rgba(255, 255, 255, 0.1); color: #fff; }
.community-view .cv-sort-btn.active { color: #00ffff; background: rgba(0, 255, 255, 0.2); }
.community-view .cv-post-list { display: flex; flex-direction: column; gap: 16px; }
.community-view .cv-empty { text-align: center; padding: 60px 24px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-load-more { display: flex; justify-content: center; padding: 24px; }
@keyframes cv-spin { to { transform: rotate(360deg); } }
.community-view .cv-spinner {
  width: 40px; height: 40px; border-radius: 50%; border: 3px solid rgba(255, 255, 255, 0.1);
  border-top-color: #00ffff; animation: cv-spin 1s linear infinite;
}
.community-view .cv-spinner.small { width: 24px; height: 24px; border-width: 2px; }
.community-view .cv-sidebar { display: flex; flex-direction: column; gap: 16px; }
.community-view .cv-card {
  background: rgba(255, 255, 255, 0.03); border: 1px solid rgba(255, 255, 255, 0.1);
  border-radius: 12px; padding: 20px;
}
.community-view .cv-card h3 {
  font-size: 14px; font-weight: 600; color: #fff; text-transform: uppercase; letter-spacing: 0.5px;
  margin-bottom: 12px;
}
.community-view .cv-about-description { color: rgba(255, 255, 255, 0.8); font-size: 14px; margin-bottom: 16px; }
.community-view .cv-about-figures {
  display: grid; grid-template-columns: 1fr 1fr; padding: 12px 0; margin-bottom: 12px;
  border-top: 1px solid rgba(255, 255, 255, 0.1); border-bottom: 1px solid rgba(255, 255, 255, 0.1);
}
.community-view .cv-figure-value { font-size: 24px; font-weight: 700; color: #fff; }
.community-view .cv-figure-value.online { color: #00ff88; }
.community-view .cv-figure-label { font-size: 12px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-created { font-size: 13px; color: rgba(255, 255, 255, 0.6); }
.community-view .cv-tags { display: flex; flex-wrap: wrap; gap: 6px; margin-top: 12px; }
.community-view .cv-tag {
  font-size: 12px; color: #00ffff; background: rgba(0, 255, 255, 0.1); padding: 2px 8px; border-radius: 12px;
}
.community-view .cv-rule-list, .community-view .cv-moderator-list {
  list-style: none; display: flex; flex-direction: column; gap: 10px;
}
.community-view .cv-rule { display: flex; gap: 10px; align-items: flex-start; }
.community-view .cv-rule-number {
  flex: none; width: 24px; height: 24px; border-radius: 50%; display: flex; align-items: center;
  justify-content: center; background: rgba(0, 255, 255, 0.2); color: #00ffff; font-size: 12px; font-weight: 600;
}
.community-view .cv-rule-text { font-size: 14px; color: rgba(255, 255, 255, 0.8); }
.community-view .cv-moderator { color: #00aaff; text-decoration: none; }
.community-view .cv-lattice {
  background: linear-gradient(135deg, rgba(0, 255, 255, 0.05), rgba(255, 0, 255, 0.05));
  border-color: rgba(0, 255, 255, 0.2);
}
.community-view .cv-lattice-feature { margin-bottom: 10px; }
.community-view .cv-lattice-feature p { font-size: 13px; color: rgba(255, 255, 255, 0.6); }
.community-view .cv-resonance {
  background: linear-gradient(135deg, rgba(136, 0, 255, 0.1), rgba(0, 255, 255, 0.1));
  border-color: rgba(136, 0, 255, 0.3);
}
.community-view .cv-resonance-box {
  height: 200px; background: rgba(0, 0, 0, 0.3); border-radius: 8px; overflow: hidden; margin-bottom: 12px;
}
.community-view .cv-resonance-canvas { display: block; width: 100%; height: 100%; }
.community-view .cv-resonance-figures { display: grid; grid-template-columns: 1fr 1fr; margin-bottom: 8px; }
.community-view .cv-resonance-label { font-size: 10px; text-transform: uppercase; color: rgba(255, 255, 255, 0.4); }
.community-view .cv-resonance-value { font-size: 18px; font-weight: 700; color: #8800ff; }
.community-view .cv-resonance-line { font-size: 12px; color: rgba(255, 255, 255, 0.5); }
.community-view .cv-loading, .community-view .cv-error {
  min-height: 400px; display: flex; flex-direction: column; align-items: center; justify-content: center;
  gap: 16px; color: rgba(255, 255, 255, 0.6);
}
.community-view .cv-back-btn {
  padding: 10px 24px; border-radius: 24px; border: 1px solid rgba(255, 255, 255, 0.2);
  background: rgba(255, 255, 255, 0.1); color: #fff; cursor: pointer;
}
@media (max-width: 900px) {
  .community-view .cv-content { grid-template-columns: minmax(0, 1fr); }
  .community-view .cv-sidebar { order: -1; }
  .community-view .cv-banner-row { flex-direction: column; text-align: center; }
  .community-view .cv-figures, .community-view .cv-actions { justify-content: center; }
}
`;
