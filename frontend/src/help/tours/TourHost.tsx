// The running guided tour: the popover over a dimmed editor, one step at a time. Steps whose
// view cannot be applied or whose anchor is not on screen are dropped from the run.
import { Button, Tour } from 'antd';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { getCommand, isEditableTarget, shortcutLabel, useCommandRegistry } from '../../shell/commands';
import { errorText } from '../../shell/commandErrors';
import { reportWarning } from '../../shell/notify';
import { useDialogStore } from '../../stores/dialogStore';
import { holdStoredPanels, useSettingsStore } from '../../stores/settingsStore';
import { applyView, endTour, findAnchor, placementWithRoom, settle, startTour } from './tourActions';
import { isTourId, nextTourOf, TOURS, type Placement, type TourId, type TourShortcut, type TourStep } from './tours';
import './tours.css';

function isMac(): boolean {
  return typeof document !== 'undefined' && document.documentElement.dataset.platform === 'macos';
}

function shortcutText(s: TourShortcut): string {
  if ('accelerator' in s) return shortcutLabel(s.accelerator, isMac());
  return shortcutLabel(getCommand(s.commandId)?.shortcut, isMac());
}

function StepBody({ step }: { step: TourStep }) {
  // The shortcut lines follow the registry.
  useCommandRegistry((s) => s.version);
  const lines = (step.shortcuts ?? []).map((s) => ({ label: s.label, text: shortcutText(s) })).filter((l) => l.text);
  return (
    <div className="qv-tour-body">
      <p>{step.description}</p>
      {lines.length > 0 && (
        <ul className="qv-tour-shortcuts">
          {lines.map((l) => (
            <li key={l.label}>
              {l.label}: <kbd>{l.text}</kbd>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface Saved {
  showLeftPanels: boolean;
  showTimeline: boolean;
  audioPanelOpen: boolean;
  canvasOutputPanelOpen: boolean;
  projectControlsPanelOpen: boolean;
}

/** Shows the left panels and the timeline while a tour runs, and puts everything back after. */
function usePanelsDuringTour(active: string | null) {
  const saved = useRef<Saved | null>(null);
  useEffect(() => {
    if (!active) return;
    const settings = useSettingsStore.getState();
    const dialogs = useDialogStore.getState();
    saved.current = {
      showLeftPanels: settings.showLeftPanels,
      showTimeline: settings.showTimeline,
      audioPanelOpen: dialogs.audioPanelOpen,
      canvasOutputPanelOpen: dialogs.canvasOutputPanelOpen,
      projectControlsPanelOpen: dialogs.projectControlsPanelOpen,
    };
    // Shown for the tour only: storage keeps the user's choice meanwhile.
    holdStoredPanels({ showLeftPanels: settings.showLeftPanels, showTimeline: settings.showTimeline });
    if (!settings.showLeftPanels || !settings.showTimeline) settings.set({ showLeftPanels: true, showTimeline: true });
    return () => {
      const s = saved.current;
      saved.current = null;
      holdStoredPanels(null);
      if (!s) return;
      const now = useSettingsStore.getState();
      if (now.showLeftPanels !== s.showLeftPanels || now.showTimeline !== s.showTimeline) {
        now.set({ showLeftPanels: s.showLeftPanels, showTimeline: s.showTimeline });
      }
      useDialogStore.setState({
        audioPanelOpen: s.audioPanelOpen,
        canvasOutputPanelOpen: s.canvasOutputPanelOpen,
        projectControlsPanelOpen: s.projectControlsPanelOpen,
      });
    };
  }, [active]);
}

// Focused controls that use the arrow keys themselves (a select or slider the step points at):
// there the arrows stay with the control.
const TOUR_ARROW_KEY_CONTROLS =
  'select, [role="slider"], [role="switch"], [role="radio"], [role="radiogroup"], [role="combobox"], [role="listbox"], [role="option"], [role="menu"], [role="menuitem"], [role="tab"], [role="tablist"], [role="spinbutton"]';

// Open menus, lists and pop-overs of the view library (the tour's own popover is none of
// them) and of the editor (the effect search's results, a family's panel, a select's list, a
// layer's context menu, a parameter's animation menu), each closing on Escape.
const OPEN_POPUPS = [
  '.ant-dropdown:not(.ant-dropdown-hidden):not([class*="-leave"])',
  '.ant-select-dropdown:not(.ant-select-dropdown-hidden):not([class*="-leave"])',
  '.ant-popover:not(.ant-popover-hidden):not([class*="-leave"])',
  '.qv-fx-menu',
  '.qv-select-popup',
  '.qv-layer-menu',
  '.qv-anim-menu-host',
].join(', ');

/** Whether Escape pressed on `target` is for a control rather than for the tour: while a menu,
 * list or pop-over is open (it closes on the key), in a dialog, in a menu or list, on an
 * expanded combobox (the search box with its results), on a select, and in a field with text
 * to clear or an edit to cancel. An empty field leaves it to the tour. */
function escapeBelongsToControl(target: Element | null): boolean {
  if (document.querySelector(OPEN_POPUPS) !== null) return true;
  if (!target || typeof target.closest !== 'function') return false;
  if (target.closest('.ant-modal, [role="menu"], [role="listbox"], [role="combobox"][aria-expanded="true"], select') !== null) return true;
  return isEditableTarget(target) && ((target as HTMLInputElement).value ?? target.textContent ?? '') !== '';
}

// Above the page's banners and toasts, as the tour lay when it was drawn from the body.
const TOUR_Z_INDEX = 2200;

/** Where the mask and popover go: into the page's root, beside the editor's own menus and
 * lists, so that those a step's target opens can lie above the tour (from the body, under the
 * mask went the whole root, a stacking context of its own). */
function tourContainer(): HTMLElement {
  return document.getElementById('root') ?? document.body;
}

interface Run {
  tour: TourId;
  steps: TourStep[];
  current: number;
  target: HTMLElement | null;
  /** The side of the target with room for the popover. */
  placement: Placement;
}

export function TourHost() {
  const active = useDialogStore((s) => s.activeTour);
  const [run, setRun] = useState<Run | null>(null);
  const serial = useRef(0);
  usePanelsDuringTour(active);

  // Prepares the step at `index` of `steps`, dropping steps in the direction of travel until
  // one can be shown; ends the tour when none is left.
  const go = async (tour: TourId, steps: TourStep[], index: number, direction: 1 | -1) => {
    const mine = ++serial.current;
    const live = [...steps];
    let i = index;
    try {
      while (i >= 0 && i < live.length) {
        const step = live[i];
        useDialogStore.getState().setTourStepTargetId(step.targetId);
        const applied = applyView(step.view);
        if (applied) await settle(step.targetId);
        if (mine !== serial.current) return;
        const target = applied ? findAnchor(step.targetId) : null;
        if (target) {
          const placement = placementWithRoom(target.getBoundingClientRect(), step.placement, { width: window.innerWidth, height: window.innerHeight });
          setRun({ tour, steps: live, current: i, target, placement });
          return;
        }
        live.splice(i, 1);
        if (direction < 0) i -= 1;
      }
      endTour();
    } catch (err) {
      if (mine !== serial.current) return;
      reportWarning('Could not show tour step', errorText(err), { target: 'quorvane::ui::tour' });
      endTour();
    }
  };

  useEffect(() => {
    serial.current++;
    setRun(null);
    if (active && isTourId(active)) void go(active, TOURS[active], 0, 1);
    return () => {
      serial.current++;
    };
    // `go` reads only refs and setters.
  }, [active]);

  // A step's target stays usable under the tour: the menus and lists it opens (the project
  // menu, a select) are laid above the tour's mask and popover instead of under them.
  useEffect(() => {
    if (!run) return;
    document.body.dataset.qvTour = 'running';
    return () => {
      delete document.body.dataset.qvTour;
    };
  }, [run]);

  // The shown step's Next (or Finish) takes the focus, so that the keyboard drives the tour.
  useEffect(() => {
    if (!run) return;
    const id = requestAnimationFrame(() => document.querySelector<HTMLElement>('.qv-tour .ant-tour-next-btn')?.focus({ preventScroll: true }));
    return () => cancelAnimationFrame(id);
  }, [run]);

  // The keys of the shown step belong to the tour. The arrows page through it (and not also
  // the playhead or the selected layer behind it), and keys pressed on its popover's buttons
  // reach no shortcut of the editor.
  useEffect(() => {
    if (!run) return;
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      const inPopover = typeof target?.closest === 'function' && target.closest('.qv-tour') !== null;
      const ownArrows = !inPopover && typeof target?.closest === 'function' && target.closest(TOUR_ARROW_KEY_CONTROLS) !== null;
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !isEditableTarget(e.target) && !ownArrows) {
        e.preventDefault();
        e.stopPropagation();
        const direction = e.key === 'ArrowRight' ? 1 : -1;
        const to = run.current + direction;
        if (to >= 0 && to < run.steps.length) void go(run.tour, run.steps, to, direction);
        return;
      }
      if (e.key === 'Escape') {
        // Escape in a control the step asks the user to use (the search box, a select, an
        // open menu or list) is that control's: it clears or closes it, and the tour stays.
        if (!inPopover && escapeBelongsToControl(target)) return;
        // Elsewhere it closes the tour only: marked as used, the shortcut behind it (clearing
        // the canvas view mode) leaves it alone.
        if (!isEditableTarget(e.target)) e.preventDefault();
        endTour();
      } else if (inPopover) e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
    // `go` reads only refs and setters.
  }, [run]);

  if (!active || !run || run.tour !== active) return null;
  const next = nextTourOf(run.tour);
  const items = run.steps.map((step, i) => ({
    title: step.title,
    description: <StepBody step={step} />,
    placement: i === run.current ? run.placement : step.placement,
    target: i === run.current ? run.target : null,
  }));
  // The progress goes with the buttons: the popover's own indicators leave out a single step.
  const actions = (origin: ReactNode, info: { current: number; total: number }) => (
    <>
      <span className="qv-tour-progress">{`${info.current + 1} / ${info.total}`}</span>
      {origin}
      {next && info.current === info.total - 1 && (
        <Button
          size="small"
          type="primary"
          onClick={() => {
            endTour();
            void startTour(next);
          }}
        >
          Next tour
        </Button>
      )}
    </>
  );
  return (
    <Tour
      open
      current={run.current}
      steps={items}
      gap={{ radius: 0 }}
      zIndex={TOUR_Z_INDEX}
      rootClassName="qv-tour"
      indicatorsRender={() => null}
      actionsRender={actions}
      // The keys are the host's own (above): the popover's would close the tour on every
      // Escape, also one meant for the control the step points at.
      keyboard={false}
      getPopupContainer={tourContainer}
      onChange={(to) => void go(run.tour, run.steps, to, to >= run.current ? 1 : -1)}
      onClose={() => endTour()}
      onFinish={() => endTour()}
    />
  );
}
