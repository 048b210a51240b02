// "Brush quick controls": the right-click menu of a brush layer on the canvas.
import { useEffect, useRef } from 'react';
import { keepKeysInPopup, usePopupEscape } from '../../../shell/popupKeys';
import { PercentInput, SelectInput, SliderInput, SliderInputWithUnit } from '../../inputs';
import { updateEffect } from '../layerEdits';
import type { Params } from '../paths';
import { BRUSH_MODES, BRUSH_SHAPES, BRUSH_SIZE_UNITS } from './BrushPanel';
import { BRUSH_DEFAULTS, brushKeyAction } from './brushModel';

export const QUICK_MENU_MARGIN = 8;

/** The menu's corner kept 8 px inside the window. */
export function quickMenuPosition(x: number, y: number, menu: { width: number; height: number }, win: { width: number; height: number }) {
  return {
    left: Math.max(QUICK_MENU_MARGIN, Math.min(x, win.width - menu.width - QUICK_MENU_MARGIN)),
    top: Math.max(QUICK_MENU_MARGIN, Math.min(y, win.height - menu.height - QUICK_MENU_MARGIN)),
  };
}

export function BrushQuickMenu(props: { layerId: string; params: Params; inMask: boolean; at: { x: number; y: number }; onClose: () => void }) {
  const p = { ...BRUSH_DEFAULTS, ...props.params };
  const ref = useRef<HTMLDivElement>(null);
  const edit = (key: string, value: unknown) =>
    updateEffect(props.layerId, { parameters: { ...props.params, [key]: value } }, `Brush ${key}`, `brush::quickmenu::${key}::${props.layerId}`);
  const run = (key: string) => {
    const a = brushKeyAction(props.params, key, false, props.layerId);
    if (a) updateEffect(props.layerId, { parameters: { ...props.params, ...a.patch } }, a.label, a.key ?? undefined);
  };
  useEffect(() => {
    const outside = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && props.onClose();
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('contextmenu', outside, true);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('contextmenu', outside, true);
    };
  }, [props.onClose]);
  usePopupEscape(true, props.onClose);
  // The brush keys ("[", "]", digits, X, D) go on to the brush, which the menu edits too.
  const brushKey = (e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean }) =>
    !e.ctrlKey && !e.metaKey && !e.altKey && brushKeyAction(props.params, e.key, e.shiftKey, props.layerId) !== null;
  const size = typeof window !== 'undefined' ? { width: window.innerWidth, height: window.innerHeight } : { width: 1000, height: 800 };
  const pos = quickMenuPosition(props.at.x, props.at.y, { width: 260, height: 340 }, size);
  const readout = p.defaultMode === 'erase' ? 'Erase' : props.inMask ? 'Mask' : 'Color';
  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Brush quick controls"
      className="qv-brush-quick-menu"
      // A panel of its own over the canvas, with the pointer shown again: the painting overlay
      // it sits in hides the cursor behind its brush ring.
      style={{
        position: 'fixed',
        zIndex: 60,
        width: 260,
        ...pos,
        cursor: 'default',
        padding: 8,
        boxSizing: 'border-box',
        background: 'var(--panel-bg, #222)',
        border: '1px solid var(--border, #444)',
        borderRadius: 4,
        boxShadow: '0 4px 16px rgba(0, 0, 0, 0.5)',
      }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={(e) => keepKeysInPopup(e, brushKey)}
      onPointerDown={(e) => e.stopPropagation()}
      onPointerMove={(e) => e.stopPropagation()}
      onPointerUp={(e) => e.stopPropagation()}
    >
      <div className="qv-brush-colors">
        <span role="img" aria-label="Foreground color" style={{ display: 'inline-block', width: 18, height: 18, background: String(p.defaultColor).slice(0, 7) }} />
        <button type="button" aria-label="Background color — click to swap" style={{ width: 18, height: 18, background: String(p.defaultBgColor).slice(0, 7) }} onClick={() => run('x')} />
        <button type="button" onClick={() => run('x')}>
          Swap colors (X)
        </button>
        <button type="button" onClick={() => run('d')}>
          Reset colors (D)
        </button>
        <span className="qv-brush-readout">{readout}</span>
      </div>
      <SliderInputWithUnit
        label="Size"
        units={BRUSH_SIZE_UNITS}
        unit={p.defaultSizeUnit === 'px' ? 'px' : '%'}
        unitParameterPath="defaultSizeUnit"
        value={Number(p.defaultSize)}
        onChange={(v) => edit('defaultSize', v)}
        onUnitChange={(u) => edit('defaultSizeUnit', u)}
      />
      <SliderInput label="Hardness" min={0} max={1} step={0.01} value={Number(p.defaultHardness)} onChange={(v) => edit('defaultHardness', v)} />
      <PercentInput label="Opacity" min={0} max={100} step={1} value={Number(p.defaultOpacity)} onChange={(v) => edit('defaultOpacity', v)} />
      <SelectInput label="Shape" options={BRUSH_SHAPES} value={p.defaultShape} onChange={(v) => edit('defaultShape', v)} />
      <SelectInput label="Mode" options={BRUSH_MODES} value={p.defaultMode} onChange={(v) => edit('defaultMode', v)} />
    </div>
  );
}
