// The About tab of the settings: the product, its version and the attributions.
import { useEffect } from 'react';
import { appVersion } from '../updates/plugin';
import { useUpdateStore } from '../updates/updateStore';
import { AttributionList } from './AttributionList';
import { shownAttributions } from './attributions';
import './about.css';

export function useAppVersion(): string | null {
  const version = useUpdateStore((s) => s.currentVersion);
  useEffect(() => {
    if (version !== null) return;
    appVersion().then(
      (v) => useUpdateStore.getState().setCurrentVersion(v),
      () => undefined,
    );
  }, [version]);
  return version;
}

export function AboutTab() {
  const version = useAppVersion();
  return (
    <div className="qv-about">
      <div className="qv-about-head">
        <span className="qv-about-wordmark">quorvane</span>
        {version !== null && <span className="qv-about-version" aria-label={`App version ${version}`}>{`v${version}`}</span>}
      </div>
      <p className="qv-about-line">media compositor and effects studio</p>
      <p className="qv-about-notice">© 2026 The quorvane developers. All rights reserved.</p>
      <h4 className="qv-about-heading">Attributions</h4>
      <p className="qv-about-note">
        quorvane includes software written by other authors. Their licence terms are kept in the installed application package.
      </p>
      <AttributionList entries={shownAttributions()} />
    </div>
  );
}
