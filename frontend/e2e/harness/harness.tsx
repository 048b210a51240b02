// Browser-test page that mounts the reporting surfaces alone, so tests can drive them the
// way features of the editor do.
import { ConfigProvider, theme } from 'antd';
import { createRoot } from 'react-dom/client';
import { ConfirmDialogHost } from '../../src/shell/ConfirmDialogHost';
import { ErrorBanner } from '../../src/shell/ErrorBanner';
import { setLogForwarder } from '../../src/shell/logger';
import { NotificationHolder } from '../../src/shell/NotificationHolder';
import { notify, notifyWithActions, reportFatal } from '../../src/shell/notify';
import { Toasts } from '../../src/shell/Toasts';
import { confirmDialog, type ConfirmProps } from '../../src/stores/confirmStore';
import '../../src/styles.css';

setLogForwarder(async () => null);

declare global {
  interface Window {
    harness: {
      ask: (props: ConfirmProps) => void;
      answers: string[];
      notify: typeof notify;
      notifyWithActions: typeof notifyWithActions;
      reportFatal: typeof reportFatal;
    };
  }
}

window.harness = {
  answers: [],
  ask: (props) => void confirmDialog(props).then((a) => window.harness.answers.push(a)),
  notify,
  notifyWithActions,
  reportFatal,
};

createRoot(document.getElementById('root')!).render(
  <ConfigProvider theme={{ algorithm: theme.darkAlgorithm }}>
    <ErrorBanner />
    <Toasts />
    <NotificationHolder />
    <ConfirmDialogHost />
  </ConfigProvider>,
);
