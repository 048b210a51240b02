import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RootView } from './shell/RootView';
import { installDocumentHandlers } from './shell/startup';
import './styles.css';

installDocumentHandlers();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RootView />
    </StrictMode>,
  );
}
