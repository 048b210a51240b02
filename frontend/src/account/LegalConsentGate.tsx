// The legal-consent gate around the editor: until the current consent version is accepted,
// the window shows the title bar over an empty area under the "Before you continue" dialog,
// which nothing closes but "Accept and Continue"; nothing of the editor is mounted meanwhile.
import { Button, Checkbox, Modal, Tooltip } from 'antd';
import { useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from '../shell/windowControls';
import { ANALYTICS_DISCLOSURE_TEXT, LEGAL_CONSENT_VERSION, useSettingsStore } from '../stores/settingsStore';
import { makerPage, openInBrowser } from './site';
import { dialogKeyScope } from '../shell/dialogKeys';

const log = createLogger('quorvane::ui::legal');

export const LEGAL_DOCUMENTS = [
  { id: 'terms', label: 'Terms of Service', path: '/terms' },
  { id: 'privacy', label: 'Privacy Policy', path: '/privacy' },
  { id: 'eula', label: 'End User License Agreement', path: '/eula' },
] as const;

/** Records the acceptance of the current version (and, on the first one, the analytics choice). */
export function acceptLegalDocuments(firstAcceptance: boolean, shareAnalytics: boolean): void {
  const settings = useSettingsStore.getState();
  if (firstAcceptance && shareAnalytics) settings.setShareUsageAnalytics(true);
  const acceptedAt = new Date().toISOString();
  settings.set({ legalConsentAcceptedVersion: LEGAL_CONSENT_VERSION, legalConsentAcceptedAt: acceptedAt });
  log.info('legal consent accepted', { version: LEGAL_CONSENT_VERSION, accepted_at: acceptedAt });
  invoke('set_legal_consent', { version: LEGAL_CONSENT_VERSION }).catch((err: unknown) =>
    log.warn('failed to persist legal consent to backend', { version: LEGAL_CONSENT_VERSION, error: errorText(err) }),
  );
}

function logWindowFailure(what: string) {
  return (err: unknown) => log.warn(`${what} failed`, { error: errorText(err) });
}

function BlockedTitleBar() {
  return (
    <header className="qv-title-bar" data-native-drag-region="">
      <div className="qv-title-left">
        <span className="qv-product" data-native-drag-region="">
          quorvane
        </span>
      </div>
      <div className="qv-title-drag" data-native-drag-region="" />
      <div className="qv-window-buttons">
        <button type="button" aria-label="Minimize" title="Minimize" onClick={() => minimizeWindow().catch(logWindowFailure('minimize'))}>
          –
        </button>
        <button type="button" aria-label="Maximize" title="Maximize" onClick={() => toggleMaximizeWindow().catch(logWindowFailure('toggle_maximize'))}>
          □
        </button>
        <button type="button" className="qv-close" aria-label="Close" title="Close" onClick={() => closeWindow().catch(logWindowFailure('close'))}>
          ×
        </button>
      </div>
    </header>
  );
}

function DocumentIcon() {
  return (
    <svg aria-hidden="true" width="12" height="12" viewBox="0 0 12 12" style={{ marginRight: 6, verticalAlign: '-1px' }}>
      <path d="M2.5 0.5h5l2.5 2.5v8.5h-7.5z M7.5 0.5v2.5h2.5" fill="none" stroke="currentColor" />
    </svg>
  );
}

function ConsentDialog(props: { firstAcceptance: boolean }) {
  const [agreed, setAgreed] = useState(false);
  const [analytics, setAnalytics] = useState(false);
  const open = (doc: (typeof LEGAL_DOCUMENTS)[number]) =>
    openInBrowser(makerPage(doc.path)).catch((err: unknown) =>
      log.warn('failed to open legal document', { document: doc.id, error: errorText(err) }),
    );
  return (
    <Modal
      modalRender={dialogKeyScope()}
      open
      title="Before you continue"
      width={520}
      centered
      closable={false}
      maskClosable={false}
      keyboard={false}
      footer={
        <Button type="primary" disabled={!agreed} onClick={() => acceptLegalDocuments(props.firstAcceptance, analytics)}>
          Accept and Continue
        </Button>
      }
    >
      <p>To use quorvane, review and accept the current legal documents.</p>
      <ul className="qv-legal-documents" style={{ listStyle: 'none', padding: 0 }}>
        {LEGAL_DOCUMENTS.map((doc) => (
          <li key={doc.id}>
            <a
              href={makerPage(doc.path)}
              onClick={(e) => {
                e.preventDefault();
                void open(doc);
              }}
            >
              <DocumentIcon />
              {doc.label}
              <span aria-hidden="true"> ↗</span>
            </a>
          </li>
        ))}
      </ul>
      <Checkbox checked={agreed} onChange={(e) => setAgreed(e.target.checked)}>
        I have read and agree to the Terms of Service, Privacy Policy, and End User License Agreement.
      </Checkbox>
      {props.firstAcceptance && (
        <div style={{ marginTop: 8 }}>
          <Checkbox checked={analytics} onChange={(e) => setAnalytics(e.target.checked)}>
            Share usage analytics (optional)
          </Checkbox>
          {/* Shown on focus too: a keyboard user reads what the box shares before ticking it. */}
          <Tooltip title={ANALYTICS_DISCLOSURE_TEXT} trigger={['hover', 'focus']}>
            <Button size="small" shape="circle" type="text" aria-label="About usage analytics">
              i
            </Button>
          </Tooltip>
        </div>
      )}
      <p className="qv-settings-note" style={{ marginTop: 12 }}>
        Consent version {LEGAL_CONSENT_VERSION}
      </p>
    </Modal>
  );
}

export function LegalConsentGate(props: { children: ReactNode }) {
  const accepted = useSettingsStore((s) => s.legalConsentAcceptedVersion);
  // Judged once for the page: a version accepted before hides the analytics box.
  const [firstAcceptance] = useState(() => accepted === null);
  if (accepted === LEGAL_CONSENT_VERSION) return <>{props.children}</>;
  return (
    <div className="qv-editor qv-consent-blocked">
      <BlockedTitleBar />
      <div className="qv-body" style={{ flex: 1, background: 'var(--panel-bg)' }} />
      <ConsentDialog firstAcceptance={firstAcceptance} />
    </div>
  );
}
