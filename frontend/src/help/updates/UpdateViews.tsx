// The update banner at the top right of the editor and the update rows of the settings.
import { Alert, Button, Progress, Space } from 'antd';
import { checkForUpdates, installUpdate, useUpdateStore } from './updateStore';
import './updates.css';

function versionLine(current: string | null, next: string | null, handleVersion: string | undefined): string {
  return `${current ?? 'current'} → ${next || handleVersion || ''}`;
}

export function UpdateBanner() {
  const s = useUpdateStore();
  if (!s.available || s.dismissed) return null;
  const line = versionLine(s.currentVersion, s.newVersion, s.available.version);
  const failed = s.installError !== null;
  const showPercent = s.downloading && s.downloadProgress !== null && s.downloadProgress > 0;
  return (
    <div className="qv-update-banner" role="region" aria-label="Update">
      <Alert
        type={failed ? 'error' : 'info'}
        title={failed ? 'Update failed' : 'Update available'}
        description={
          <div className="qv-update-body">
            <div>{line}</div>
            {failed && <div className="qv-update-error">{s.installError}</div>}
            {!failed && showPercent && <Progress percent={s.downloadProgress ?? 0} size="small" />}
            <Space>
              <Button type="primary" size="small" loading={s.downloading} onClick={() => void installUpdate()}>
                {failed ? 'Retry' : s.downloading ? 'Downloading…' : 'Update now'}
              </Button>
              {!s.downloading && (
                <Button size="small" onClick={() => s.dismiss()}>
                  Dismiss
                </Button>
              )}
            </Space>
          </div>
        }
      />
    </div>
  );
}

function statusLine(s: ReturnType<typeof useUpdateStore.getState>): string | null {
  if (s.available && s.currentVersion && s.newVersion) return `${s.currentVersion} → ${s.newVersion}`;
  if (s.available && s.newVersion) return `Version ${s.newVersion}`;
  if (s.newVersion === '') return 'Up to date';
  return null;
}

export function UpdateRows() {
  const s = useUpdateStore();
  const status = statusLine(s);
  const error = s.installError ?? s.checkError;
  return (
    <div className="qv-update-rows">
      <Space wrap>
        <Button loading={s.checking} disabled={s.downloading} onClick={() => void checkForUpdates()}>
          Check for Updates
        </Button>
        {s.available && (
          <Button type="primary" loading={s.downloading} onClick={() => void installUpdate()}>
            {s.installError ? 'Retry Download' : 'Download Update'}
          </Button>
        )}
      </Space>
      {status && <div className="qv-update-status">{status}</div>}
      {error && <div className="qv-update-error">{error}</div>}
      {s.downloading && s.downloadProgress !== null && s.downloadProgress > 0 && <Progress percent={s.downloadProgress} size="small" />}
    </div>
  );
}
