// The "Before using quorvane AI" dialog of the AI terms consent.
import { Alert, Button, Checkbox, Modal } from 'antd';
import { useEffect, useState } from 'react';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { acceptAiConsent, cancelAiConsent, retryAiConsent, useAiConsentStore, type AiConsentDocuments } from './aiConsent';
import { openInBrowser } from './site';
import { dialogKeyScope } from '../shell/dialogKeys';

const log = createLogger('quorvane::ui::ai-consent');

const DOCUMENTS: { key: keyof AiConsentDocuments; label: string }[] = [
  { key: 'terms', label: 'Terms of Service' },
  { key: 'privacy', label: 'Privacy Policy' },
  { key: 'eula', label: 'End User License Agreement' },
];

export function AiConsentDialog() {
  const { open, accountId, status, busy, error, revision } = useAiConsentStore();
  const [terms, setTerms] = useState(false);
  const [adult, setAdult] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  useEffect(() => {
    setTerms(false);
    setAdult(false);
    setLocalError(null);
  }, [accountId, revision, open]);

  const openDocument = (url: string) =>
    openInBrowser(url).catch((err: unknown) => {
      log.warn('failed to open AI terms document', { error: errorText(err) });
      setLocalError('Could not open the document. Try the link again.');
    });

  const shown = localError ?? error;
  const footer = [
    <Button key="cancel" onClick={cancelAiConsent}>
      Cancel
    </Button>,
    status ? (
      <Button key="agree" type="primary" disabled={!terms || !adult || busy} loading={busy} onClick={() => void acceptAiConsent()}>
        Agree and continue
      </Button>
    ) : (
      <Button key="retry" type="primary" disabled={busy} loading={busy} onClick={() => void retryAiConsent()}>
        Try again
      </Button>
    ),
  ];
  return (
    <Modal modalRender={dialogKeyScope([], cancelAiConsent)} open={open} title="Before using quorvane AI" width={520} maskClosable={false} onCancel={cancelAiConsent} footer={footer}>
      <p>Review the AI terms for this account and confirm your eligibility.</p>
      {shown && <Alert type="error" showIcon message="AI review needs attention" description={shown} style={{ marginBottom: 12 }} />}
      {status && (
        <>
          <ul style={{ listStyle: 'none', padding: 0 }}>
            {DOCUMENTS.map((doc) => (
              <li key={doc.key}>
                <a
                  href={status.documents[doc.key]}
                  onClick={(e) => {
                    e.preventDefault();
                    void openDocument(status.documents[doc.key]);
                  }}
                >
                  {doc.label}
                  <span aria-hidden="true"> ↗</span>
                </a>
              </li>
            ))}
          </ul>
          <Checkbox checked={terms} onChange={(e) => setTerms(e.target.checked)}>
            I agree to the Terms of Service and End User License Agreement and have read the Privacy Policy, including the AI terms.
          </Checkbox>
          <br />
          <Checkbox checked={adult} onChange={(e) => setAdult(e.target.checked)}>
            I confirm I am at least 18 years old and have reached the age of majority where I live.
          </Checkbox>
        </>
      )}
    </Modal>
  );
}
