// The Canvas Output page. Where the host has a native Canvas Output presenter the page stays
// transparent over it and only runs the readiness handshake; elsewhere it pulls the frames
// itself and paints them. Both show the fullscreen button and the diagnostics overlay.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { capabilities } from './bridge';
import { BrowserOutputPage } from './realtimeOutput/browserPath';
import { OutputWindow } from './realtimeOutput/OutputWindow';
import { startCanvasOutputPage } from './realtimeOutput/readiness';
import './realtimeOutput.css';

const root = document.getElementById('root');
const painting = !capabilities.nativePresenter;
const search = window.location.search;
let dispose: () => void = () => {};

function showState(state: string) {
  if (root) root.dataset.state = state;
}

function onPictureHost(host: HTMLDivElement) {
  if (!painting) {
    const page = startCanvasOutputPage({ search });
    page.onChange = () => showState(page.state);
    showState(page.state);
    dispose = () => page.dispose();
    return;
  }
  const page = new BrowserOutputPage({ search, host });
  dispose = () => page.dispose();
  void page.start().finally(() => showState(page.state));
}

let view: Root | null = null;
if (root) {
  view = createRoot(root);
  view.render(createElement(OutputWindow, { painting, onPictureHost }));
  root.dataset.ready = 'true';
}
// Closing the window ends the page's work and the view's own subscriptions and polls.
window.addEventListener('pagehide', () => {
  dispose();
  view?.unmount();
  view = null;
});
