import { useEffect } from 'react';
import { invoke } from '../bridge';
import { DocumentsHost } from '../documents/DocumentsHost';
import { RenderProgressListener } from '../canvas/RenderProgressListener';
import { ConfirmDialogHost } from './ConfirmDialogHost';
import { errorText } from './commandErrors';
import { EditorLayout } from './Layout';
import {
  AppExitGuard,
  LivenessResponder,
  ShapeSelectionPruner,
  TextBoundsListener,
  TooltipCloser,
  ViewModeClearer,
} from './listeners';
import { createLogger } from './logger';
import { NotificationHolder } from './NotificationHolder';
import { guessPlatform } from './platform';
import { Toasts } from './Toasts';

const log = createLogger('quorvane::ui::shell');

function setMcpEditorReady(ready: boolean) {
  invoke('set_mcp_editor_ready', { ready }).catch((err: unknown) =>
    log.warn('set_mcp_editor_ready failed', { ready, error: errorText(err) }),
  );
}

// A scrolled element shows its thumb, which fades 800 ms after the last scroll.
const FADE_STEPS = [0.12, 0.08, 0.04, 0];

function useScrollbarFade() {
  useEffect(() => {
    const timers = new Map<HTMLElement, ReturnType<typeof setTimeout>>();
    const setAlpha = (el: HTMLElement, alpha: number) => el.style.setProperty('--qv-scroll-thumb', String(alpha));
    const onScroll = (event: Event) => {
      const el = event.target instanceof HTMLElement ? event.target : document.documentElement;
      setAlpha(el, 0.15);
      clearTimeout(timers.get(el));
      const fade = (step: number) => {
        setAlpha(el, FADE_STEPS[step]);
        if (step + 1 < FADE_STEPS.length) timers.set(el, setTimeout(() => fade(step + 1), 60));
        else timers.delete(el);
      };
      timers.set(el, setTimeout(() => fade(0), 800));
    };
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('scroll', onScroll, true);
      for (const t of timers.values()) clearTimeout(t);
    };
  }, []);
}

export function EditorView() {
  useScrollbarFade();
  useEffect(() => {
    setMcpEditorReady(true);
    return () => setMcpEditorReady(false);
  }, []);
  useEffect(() => {
    document.documentElement.dataset.platform = guessPlatform();
  }, []);
  return (
    <>
      <Toasts />
      <NotificationHolder />
      <ConfirmDialogHost />
      <AppExitGuard />
      <LivenessResponder />
      <RenderProgressListener />
      <TextBoundsListener />
      <ViewModeClearer />
      <ShapeSelectionPruner />
      <TooltipCloser />
      <EditorLayout />
      <DocumentsHost />
    </>
  );
}
