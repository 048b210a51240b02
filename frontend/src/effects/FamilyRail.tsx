// The family rail: one button per family of the mode. A family made of a single leaf with
// a type is added on click; any other opens a cascading panel beside its button.
import { Tooltip } from 'antd';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { usePopupEscape } from '../shell/popupKeys';
import { useTimelineStore } from '../stores/timelineStore';
import { familiesForContext } from './catalogue';
import { useEffectsEditable } from './availability';
import { chooseOption, OptionRow } from './EffectSearch';
import { iconOfFamily, LineIcon } from './icons';
import { PreviewCard, usePreviewRest } from './PreviewCard';
import { familyOption, type BrowserOption } from './search';

function singleLeaf(option: BrowserOption): BrowserOption | null {
  const children = option.children ?? [];
  return children.length === 1 && children[0].tier === 'leaf' && children[0].type ? children[0] : null;
}

function CascadePanel({ root, top, onDone }: { root: BrowserOption; top: number; onDone: () => void }) {
  const [path, setPath] = useState<number[]>([]);
  const preview = usePreviewRest();
  const columns: BrowserOption[][] = [root.children ?? []];
  for (const i of path) {
    const next = columns.at(-1)![i]?.children;
    if (!next) break;
    columns.push(next);
  }
  return (
    <div className="qv-fx-menu qv-fx-rail-panel" style={{ top }} role="group" aria-label={root.label} onPointerDown={() => preview.cancel()}>
      {columns.map((list, col) => (
        <div className="qv-fx-column" role="menu" key={col} onScroll={() => preview.cancel()}>
          {list.map((option, row) => (
            <OptionRow
              key={option.value}
              option={{ ...option, endpointId: option.tier === 'leaf' ? undefined : option.endpointId }}
              active={path[col] === row}
              favorites={[]}
              disabled={false}
              onHover={(el) => {
                setPath(option.tier === 'leaf' ? path.slice(0, col) : [...path.slice(0, col), row]);
                if (option.tier === 'leaf' && option.description) preview.rest(option, el);
                else preview.cancel();
              }}
              onChoose={() => {
                chooseOption(option);
                onDone();
              }}
              onStar={() => {}}
              onLeave={preview.leave}
            />
          ))}
        </div>
      ))}
      <PreviewCard state={preview.state} />
    </div>
  );
}

export function FamilyRail() {
  const animationMode = useTimelineStore((s) => s.isAnimationMode);
  const editable = useEffectsEditable();
  const families = useMemo(() => familiesForContext({ animationMode }).map((f) => ({ family: f, option: familyOption(f) })), [animationMode]);
  const [open, setOpen] = useState<{ id: string; top: number } | null>(null);
  useEffect(() => {
    if (open && (!editable || !families.some((f) => f.family.id === open.id))) setOpen(null);
  }, [families, open, editable]);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!(e.target as Element | null)?.closest?.('.qv-fx-rail-panel, .qv-fx-rail-button')) setOpen(null);
    };
    window.addEventListener('pointerdown', away, true);
    return () => window.removeEventListener('pointerdown', away, true);
  }, [open]);
  usePopupEscape(open !== null, useCallback(() => setOpen(null), []));
  const current = families.find((f) => f.family.id === open?.id);
  return (
    <>
      {families.map(({ family, option }) => (
        // The label hides while the family's panel is open: shown beside the still hovered
        // button, it lay over the panel's first row.
        <Tooltip key={family.id} title={open?.id === family.id ? null : family.label} placement="right" mouseEnterDelay={0.4}>
          <button
            type="button"
            className={`qv-rail-button qv-fx-rail-button${open?.id === family.id ? ' qv-active' : ''}`}
            aria-label={family.label}
            aria-expanded={open?.id === family.id}
            disabled={!editable}
            data-tour-id={family.id === 'primitive' ? 'effects-palette' : undefined}
            onClick={(e) => {
              const leaf = singleLeaf(option);
              if (leaf && !family.animationOnly) {
                chooseOption(leaf);
                setOpen(null);
                return;
              }
              const top = e.currentTarget.getBoundingClientRect().top;
              setOpen(open?.id === family.id ? null : { id: family.id, top });
            }}
          >
            <LineIcon iconKey={iconOfFamily(family)} size={18} />
          </button>
        </Tooltip>
      ))}
      {current && open && <CascadePanel key={current.family.id} root={current.option} top={open.top} onDone={() => setOpen(null)} />}
    </>
  );
}
