import { App as AntApp, ConfigProvider, theme as antTheme } from 'antd';
import { useEffect, useState } from 'react';
import { AutomationControlListener } from '../automation/AutomationControl';
import { AccountListeners } from '../account/AccountListeners';
import { AiConsentDialog } from '../account/AiConsentDialog';
import { LegalConsentGate } from '../account/LegalConsentGate';
import { useSettingsStore } from '../stores/settingsStore';
import { UsageAnalyticsSync } from '../analytics/UsageAnalyticsSync';
import { SupportHost } from '../support/SupportHost';
import { EditorView } from './EditorView';
import { ErrorBanner } from './ErrorBanner';
import { RegionBoundary } from './RegionBoundary';

function usePrefersDark(): boolean {
  const query = typeof matchMedia !== 'undefined' ? matchMedia('(prefers-color-scheme: dark)') : null;
  const [dark, setDark] = useState(query?.matches ?? true);
  useEffect(() => {
    if (!query) return;
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [query]);
  return dark;
}

export function RootView() {
  const themeMode = useSettingsStore((s) => s.themeMode);
  const prefersDark = usePrefersDark();
  const dark = themeMode === 'system' ? prefersDark : themeMode === 'dark';
  useEffect(() => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  }, [dark]);
  return (
    <ConfigProvider
      theme={{
        algorithm: dark ? antTheme.darkAlgorithm : antTheme.defaultAlgorithm,
        token: { colorBgContainer: dark ? '#1f1f1f' : '#fff' },
        components: { Tooltip: { fontSize: 10 } },
      }}
    >
      <AntApp>
        <ErrorBanner />
        <AiConsentDialog />
        <AutomationControlListener />
        <UsageAnalyticsSync />
        <SupportHost />
        <LegalConsentGate>
          <RegionBoundary region="Editor">
            <AccountListeners />
            <EditorView />
          </RegionBoundary>
        </LegalConsentGate>
      </AntApp>
    </ConfigProvider>
  );
}
