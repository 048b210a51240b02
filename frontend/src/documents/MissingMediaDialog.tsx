// The "Missing media" dialog: the sources the project cannot reach, each with "Locate…".
import { Alert, Button, Modal } from 'antd';
import { useEffect, useState } from 'react';
import { useDialogStore } from '../stores/dialogStore';
import { useProjectStore } from '../stores/projectStore';
import { useRelinkStore, type MissingKind } from './relinkStore';
import { dialogKeyScope } from '../shell/dialogKeys';

const KIND_LABEL: Record<MissingKind, string> = { video: 'Video', audio: 'Audio', image: 'Image', lut: 'LUT' };

export function MissingMediaDialog() {
  const open = useDialogStore((s) => s.missingMediaDialogOpen);
  const setOpen = useDialogStore((s) => s.setMissingMediaDialogOpen);
  const sources = useRelinkStore((s) => s.sources);
  const checking = useRelinkStore((s) => s.isChecking);
  const relinking = useRelinkStore((s) => s.isRelinking);
  const storeError = useRelinkStore((s) => s.error);
  // An opening project shows this dialog before its own work has ended (the recent entry is still
  // being written), and a source cannot be located until it has: the buttons wait for it.
  const projectBusy = useProjectStore((s) => s.isLoading);
  const [failure, setFailure] = useState<string | null>(null);
  const busy = checking || relinking || projectBusy;

  useEffect(() => {
    if (!open) return;
    setFailure(null);
    void useRelinkStore.getState().refresh();
  }, [open]);

  const locate = async (id: string) => {
    setFailure(null);
    const ok = await useRelinkStore.getState().relink(id);
    if (!ok) setFailure(useRelinkStore.getState().error);
  };

  const shownError = failure ?? storeError;
  return (
    <Modal
      modalRender={dialogKeyScope([], () => !busy && setOpen(false))}
      open={open}
      width={600}
      title="Missing media"
      closable={!busy}
      maskClosable={!busy}
      keyboard={!busy}
      onCancel={() => !busy && setOpen(false)}
      footer={[
        <Button key="refresh" disabled={busy} onClick={() => void useRelinkStore.getState().refresh()}>
          Refresh
        </Button>,
        <Button key="close" type="primary" disabled={busy} onClick={() => setOpen(false)}>
          Close
        </Button>,
      ]}
    >
      {shownError && (
        <Alert type="error" showIcon title="Media recovery failed" description={<span className="qv-preline">{shownError}</span>} />
      )}
      {sources.length === 0 ? (
        <p className="qv-missing-empty">{busy ? 'Checking media…' : 'No external media needs relinking.'}</p>
      ) : (
        <ul className="qv-missing-list">
          {sources.map((s) => (
            <li key={s.id} className="qv-missing-entry">
              <div className="qv-missing-head">
                <strong>{s.filename}</strong>
                <Button size="small" disabled={busy} aria-label={`Locate ${s.filename}`} onClick={() => void locate(s.id)}>
                  Locate…
                </Button>
              </div>
              <dl className="qv-missing-facts">
                <div>
                  <dt>Type</dt>
                  <dd>{KIND_LABEL[s.kind]}</dd>
                </div>
                <div>
                  <dt>Saved path</dt>
                  <dd>{s.path}</dd>
                </div>
                <div>
                  <dt>Used by</dt>
                  <dd>{s.owners.join(', ')}</dd>
                </div>
              </dl>
              <Alert type="warning" title={s.error} />
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
