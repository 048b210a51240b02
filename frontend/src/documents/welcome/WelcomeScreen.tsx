// The welcome screen shown while no source image is loaded.
import '../documents.css';
import './welcome.css';
import { Button, Dropdown, Modal, Popover, Segmented, Spin, Switch, Tooltip } from 'antd';
import { useEffect, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { invoke } from '../../bridge';
import { openDocumentation } from '../../help/docs';
import { errorText } from '../../shell/commandErrors';
import { runCommand, shortcutLabel } from '../../shell/commands';
import { notify, reportWarning } from '../../shell/notify';
import { useSettingsStore } from '../../stores/settingsStore';
import { openExampleById, openProjectByPath, pickMediaAsNewDocument, pickProject } from '../openMedia';
import { useExamplesStore, useRecentStore, type ExampleProject, type RecentFile } from '../recentStore';
import { CHANGE_TYPE_LABEL, RELEASES } from './releases';
import { timeSince } from './timeSince';
import { tipOfTheDay } from './tips';
import { dialogKeyScope } from '../../shell/dialogKeys';

export const TOURS = [
  { id: 'canvas', title: 'Canvas', text: 'Navigate and preview' },
  { id: 'layers', title: 'Layers', text: 'Build your effect stack' },
  { id: 'masking', title: 'Masking', text: 'Choose where effects appear' },
  { id: 'keyframes', title: 'Keyframes', text: 'Animate a parameter' },
  { id: 'animation', title: 'Animation', text: 'Timeline and playback' },
  { id: 'live-performance', title: 'Live Performance', text: 'Live audio and video' },
];

export const FOLLOW_LINKS = [
  { label: 'Website', url: 'https://quorvane.app/' },
  { label: 'Instagram', url: 'https://instagram.com/quorvane' },
  { label: 'YouTube', url: 'https://youtube.com/@quorvane' },
  { label: 'Bluesky', url: 'https://bsky.app/profile/quorvane.app' },
  { label: 'Discord', url: 'https://discord.gg/quorvane' },
];

// Tours start through the guided-tour player of a later area; until then they say so.
export const welcomeHooks = {
  startTour: (id: string): void => {
    void id;
    notify('info', 'Guided tours are not available yet');
  },
  appVersion: '1.4.3',
};

function openUrl(label: string, url: string) {
  invoke('plugin:opener|open_url', { url }).catch((err: unknown) => notify('error', `Couldn't open ${label}: ${errorText(err)}`));
}

// Enter and Space on the row itself; a button inside the row (remove) keeps its own keys.
function activate(handler: () => void) {
  return (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      handler();
    }
  };
}

function isMac(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.platform === 'macos';
}

function RecentRow({ entry, onOpen }: { entry: RecentFile; onOpen: (e: RecentFile) => void }) {
  const remove = useRecentStore((s) => s.remove);
  const reveal = () =>
    invoke('reveal_recent_file', { path: entry.path }).catch((err: unknown) =>
      reportWarning('Couldn\'t reveal file', `${entry.path} — the file may have been moved or deleted. (${errorText(err)})`),
    );
  const menu = {
    items: [
      { key: 'open', label: 'Open' },
      { key: 'reveal', label: isMac() ? 'Reveal in Finder' : 'Show in file manager' },
      { type: 'divider' as const },
      { key: 'remove', label: 'Remove from recents', danger: true },
    ],
    onClick: ({ key }: { key: string }) => {
      if (key === 'open') onOpen(entry);
      if (key === 'reveal') void reveal();
      if (key === 'remove') void remove(entry.path);
    },
  };
  return (
    <Dropdown trigger={['contextMenu']} menu={menu}>
      <div
        className="qv-recent-row"
        role="button"
        tabIndex={0}
        aria-label={`Open ${entry.name}`}
        onClick={() => onOpen(entry)}
        onKeyDown={activate(() => onOpen(entry))}
      >
        <div className="qv-recent-thumb">
          {entry.thumbnail ? <img src={entry.thumbnail} alt="" className="qv-recent-thumb-image" /> : <span className="qv-thumb-placeholder">▦</span>}
        </div>
        <div className="qv-recent-text">
          <div className="qv-recent-name">
            <span className="qv-pill">PRJ</span>
            <Tooltip title={entry.path} mouseEnterDelay={0.5}>
              <span>{entry.name}</span>
            </Tooltip>
          </div>
          <div className="qv-recent-meta">
            {timeSince(entry.lastOpened)} · {entry.width} × {entry.height}
          </div>
        </div>
        <Button
          size="small"
          type="text"
          aria-label="Remove from recents (file is not deleted)"
          title="Remove from recents (file is not deleted)"
          onClick={(e) => {
            e.stopPropagation();
            void remove(entry.path);
          }}
        >
          ×
        </Button>
      </div>
    </Dropdown>
  );
}

function ExampleRow({ example, onOpen }: { example: ExampleProject; onOpen: (e: ExampleProject) => void }) {
  return (
    <div className="qv-example-row" role="button" tabIndex={0} onClick={() => onOpen(example)} onKeyDown={activate(() => onOpen(example))}>
      <div className="qv-recent-thumb">
        {example.thumbnail ? <img src={example.thumbnail} alt="" /> : <span className="qv-thumb-placeholder">▦</span>}
      </div>
      <div className="qv-recent-text">
        <div className="qv-recent-name">
          <span className="qv-pill">EX</span>
          <span>{example.name}</span>
        </div>
        <div className="qv-recent-meta">{example.description}</div>
        <div className="qv-tags">
          {example.tags.map((t) => (
            <span key={t} className="qv-tag">
              {t}
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}

export function ReleaseHistoryDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal modalRender={dialogKeyScope([], onClose)} open={open} width={680} onCancel={onClose} footer={null} title={<span><span className="qv-eyebrow">changelog</span> Release history</span>}>
      {RELEASES.map((r, i) => (
        <section key={r.id} className="qv-release">
          <div className="qv-eyebrow">
            {i === 0 ? 'Latest release' : 'Release'} / {r.dateLabel}
          </div>
          <h3>
            {r.label} - {r.title}
          </h3>
          <p>{r.summary}</p>
          <ul>
            {r.changes.map((c, j) =>
              'type' in c ? (
                <li key={j}>
                  <strong>{CHANGE_TYPE_LABEL[c.type]}</strong> {c.text}
                </li>
              ) : (
                <li key={j}>
                  <strong>{c.category}</strong> {c.title}: {c.text}
                </li>
              ),
            )}
          </ul>
        </section>
      ))}
    </Modal>
  );
}

function TipBody() {
  const tip = useMemo(() => tipOfTheDay(), []);
  return (
    <div className="qv-tip">
      <div className="qv-tip-title">{tip.title}</div>
      <div className="qv-tip-body">{tip.body}</div>
      {tip.shortcutAccelerators?.length ? (
        <div className="qv-tip-keys">
          Press{' '}
          {tip.shortcutAccelerators.map((a) => (
            <kbd key={a} className="qv-key-chip">
              {shortcutLabel(a.includes('+') ? a : `${a}`) || a}
            </kbd>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function Module(props: { label: string; id: 'tip-of-the-day' | 'whats-new'; children: ReactNode; onOpen: () => void }) {
  const setVisible = useSettingsStore((s) => s.setLandingModuleVisible);
  return (
    <section className="qv-home-module" aria-label={props.label}>
      <div className="qv-module-head">
        <span className="qv-eyebrow">{props.label}</span>
        <Button size="small" type="text" aria-label={`Hide ${props.label}`} onClick={() => setVisible(props.id, false)}>
          ×
        </Button>
      </div>
      <div role="button" tabIndex={0} onClick={props.onOpen} onKeyDown={activate(props.onOpen)}>
        {props.children}
      </div>
    </section>
  );
}

function WhatsNew() {
  const latest = RELEASES[0];
  if (!latest) {
    return (
      <div>
        <div className="qv-tip-title">Welcome to quorvane</div>
        <div className="qv-tip-body">This is the first version, so there is no change log yet.</div>
        <div className="qv-recent-meta">Version 1</div>
      </div>
    );
  }
  return (
    <div>
      <div className="qv-tip-title">{latest.title}</div>
      <div className="qv-tip-body">{latest.summary}</div>
      <div className="qv-recent-meta">Latest release {latest.label}</div>
    </div>
  );
}

type CountTab = '5' | '10' | 'All';
type KindTab = 'All' | 'Still' | 'Animation' | 'Live';

export function WelcomeScreen() {
  const recent = useRecentStore((s) => s.recentFiles);
  const loaded = useRecentStore((s) => s.loaded);
  const recentLoading = useRecentStore((s) => s.isLoading);
  const examples = useExamplesStore((s) => s.examples);
  const bannerDismissed = useSettingsStore((s) => s.welcomeBannerDismissed);
  const modules = useSettingsStore((s) => s.landingModuleVisibility);
  const settings = useSettingsStore();
  const [count, setCount] = useState<CountTab>('5');
  const [kind, setKind] = useState<KindTab>('All');
  const [examplesOpen, setExamplesOpen] = useState(true);
  const [opening, setOpening] = useState(false);
  const [releasesOpen, setReleasesOpen] = useState(false);

  useEffect(() => {
    void useRecentStore.getState().load();
    void useExamplesStore.getState().load();
  }, []);

  // While a project or an example opens, the lists give way to the spinner: a second click (a
  // double click on a row) opens nothing more.
  const openBehindSpinner = async (open: () => Promise<unknown>) => {
    setOpening(true);
    try {
      await open();
    } catch {
      // reported by the opener
    } finally {
      setOpening(false);
    }
  };
  const openRecent = (entry: RecentFile) =>
    openBehindSpinner(() => openProjectByPath(entry.path)).then(() => void useRecentStore.getState().load());
  const openExample = (example: ExampleProject) => openBehindSpinner(() => openExampleById(example.id));

  const footer = (
    <footer className="qv-welcome-footer">
      <Dropdown menu={{ items: FOLLOW_LINKS.map((l) => ({ key: l.url, label: l.label })), onClick: ({ key }) => openUrl(FOLLOW_LINKS.find((l) => l.url === key)!.label, key) }}>
        <Button size="small" type="text">
          Follow quorvane
        </Button>
      </Dropdown>
      {modules['tip-of-the-day'] && (
        <Popover
          content={
            <div>
              <TipBody />
              <Button size="small" type="link" onClick={() => void openDocumentation({ sectionId: 'tips' })}>
                See more
              </Button>
            </div>
          }
        >
          <Button size="small" type="text">
            Tip of the day
          </Button>
        </Popover>
      )}
      {modules['whats-new'] && (
        <Button size="small" type="text" onClick={() => setReleasesOpen(true)}>
          What's new
        </Button>
      )}
      <Popover
        trigger="click"
        content={
          <div className="qv-customize">
            <label>
              <Switch size="small" checked={!bannerDismissed} onChange={(v) => settings.setWelcomeBannerDismissed(!v)} /> Guided tours
            </label>
            <label>
              <Switch size="small" checked={modules['tip-of-the-day']} onChange={(v) => settings.setLandingModuleVisible('tip-of-the-day', v)} /> Tip of the day
            </label>
            <label>
              <Switch size="small" checked={modules['whats-new']} onChange={(v) => settings.setLandingModuleVisible('whats-new', v)} /> What's new
            </label>
          </div>
        }
      >
        <Button size="small" type="text">
          Customize
        </Button>
      </Popover>
      <span className="qv-version">v{welcomeHooks.appVersion}</span>
      <ReleaseHistoryDialog open={releasesOpen} onClose={() => setReleasesOpen(false)} />
    </footer>
  );

  if (!loaded && recentLoading && recent.length === 0) {
    return (
      <div className="qv-welcome-screen">
        <Spin tip="Loading quorvane" />
        {footer}
      </div>
    );
  }
  if (opening) {
    return (
      <div className="qv-welcome-screen">
        <Spin tip="Loading media" />
      </div>
    );
  }

  const shown = count === 'All' ? recent : recent.slice(0, Number(count));
  const filteredExamples = kind === 'All' ? examples : examples.filter((e) => e.kind === kind.toLowerCase());
  const learning = !bannerDismissed || modules['tip-of-the-day'] || modules['whats-new'];

  return (
    <div className="qv-welcome-screen">
      <header className="qv-welcome-header">
        <div className="qv-eyebrow">WELCOME TO</div>
        <div className="qv-wordmark">quorvane</div>
      </header>
      <div className="qv-welcome-columns">
        {learning && (
          <div className="qv-learning-column" data-testid="learning-column">
            {!bannerDismissed && (
              <section className="qv-tours" aria-label="Guided tours">
                <div className="qv-module-head">
                  <span className="qv-eyebrow">Guided tours</span>
                  <Button size="small" type="text" aria-label="Do not show this welcome banner again" onClick={() => settings.setWelcomeBannerDismissed(true)}>
                    ×
                  </Button>
                </div>
                <div className="qv-tour-overview">
                  <span className="qv-badge">Start here</span>
                  <strong>Overview</strong>
                  <p>Get to know the workspace, layers, and effects in an editable example project.</p>
                  <Button type="primary" onClick={() => welcomeHooks.startTour('overview')}>
                    Start overview
                  </Button>
                </div>
                <div className="qv-eyebrow">Explore the tools</div>
                <div className="qv-tour-list">
                  {TOURS.map((t) => (
                    <Button key={t.id} className="qv-tour" onClick={() => welcomeHooks.startTour(t.id)}>
                      <strong>{t.title}</strong> <span>{t.text}</span>
                    </Button>
                  ))}
                </div>
              </section>
            )}
            {modules['tip-of-the-day'] && (
              <Module label="Tip of the day" id="tip-of-the-day" onOpen={() => void openDocumentation({ sectionId: 'tips' })}>
                <TipBody />
              </Module>
            )}
            {modules['whats-new'] && (
              <Module label="What's new" id="whats-new" onOpen={() => setReleasesOpen(true)}>
                <WhatsNew />
              </Module>
            )}
          </div>
        )}
        <div className="qv-projects-column">
          <section aria-label="Your projects">
            <div className="qv-eyebrow">Your projects</div>
            <div className="qv-project-actions">
              <Button onClick={() => void runCommand('project.empty')}>New project</Button>
              <Button onClick={() => void pickMediaAsNewDocument()}>New from media</Button>
              <Button onClick={() => void pickProject()}>Open Project</Button>
            </div>
          </section>
          <section aria-label="Recent projects">
            <div className="qv-section-head">
              <span className="qv-eyebrow">Recent projects</span>
              {recent.length > 0 && (
                <>
                  <span className="qv-recent-meta">
                    Showing {shown.length} of {recent.length}
                  </span>
                  <Segmented size="small" value={count} onChange={(v) => setCount(v as CountTab)} options={['5', '10', 'All']} />
                </>
              )}
            </div>
            {recent.length === 0 ? (
              <p className="qv-empty">No recent projects</p>
            ) : (
              shown.map((entry) => <RecentRow key={entry.path} entry={entry} onOpen={(e) => void openRecent(e)} />)
            )}
          </section>
          <section aria-label="Example projects">
            <div className="qv-section-head">
              <Button size="small" type="text" aria-expanded={examplesOpen} onClick={() => setExamplesOpen(!examplesOpen)}>
                <span className="qv-eyebrow">Example projects</span>
              </Button>
              {examplesOpen && (
                <Segmented size="small" value={kind} onChange={(v) => setKind(v as KindTab)} options={['All', 'Still', 'Animation', 'Live']} />
              )}
            </div>
            {examplesOpen &&
              (filteredExamples.length === 0 ? (
                <p className="qv-empty">No example projects in this category.</p>
              ) : (
                filteredExamples.map((e) => <ExampleRow key={e.id} example={e} onOpen={(x) => void openExample(x)} />)
              ))}
          </section>
        </div>
      </div>
      {footer}
    </div>
  );
}
