// The Canvas Output page: a transparent surface over the window's native presenter. It runs
// its activation's readiness handshake with the editor and follows the editor's events.
import { startCanvasOutputPage } from './realtimeOutput/readiness';

const root = document.getElementById('root');
const page = startCanvasOutputPage({ search: window.location.search });
const show = () => {
  if (root) root.dataset.state = page.state;
};
page.onChange = show;
show();
if (root) root.dataset.ready = 'true';
window.addEventListener('pagehide', () => page.dispose());
