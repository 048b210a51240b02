// The expanded form of a selection preview: a dialog titled with the item's title and
// " preview"; a canvas still is shown inside the zoom viewport.
import { Modal } from 'antd';
import { useEffect, useRef, type ReactNode } from 'react';
import { ZoomViewport } from './ZoomViewport';
import { dialogKeyScope } from '../../shell/dialogKeys';

/** The expand button over a preview, with the hint "View full size". */
export function ExpandButton(props: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="qv-lib-expand" title="View full size" aria-label={props.label} onClick={props.onClick}>
      ⤢
    </button>
  );
}

/** A still drawn into a canvas in its own colour space. */
export function StillCanvas(props: { image: ImageData; label: string; className?: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    el.width = props.image.width;
    el.height = props.image.height;
    el.getContext('2d', { colorSpace: props.image.colorSpace })?.putImageData(props.image, 0, 0);
  }, [props.image]);
  return <canvas ref={canvas} className={props.className} aria-label={props.label} />;
}

export function ExpandedPreview(props: { open: boolean; title: string; onClose: () => void; still?: ImageData | null; children?: ReactNode }) {
  const { still } = props;
  return (
    <Modal modalRender={dialogKeyScope([], props.onClose)} open={props.open} title={`${props.title} preview`} onCancel={props.onClose} footer={null} width="calc(100vw - 64px)" destroyOnHidden>
      <div className="qv-lib-full" data-local-playback="">
        {still ? (
          <ZoomViewport mediaWidth={still.width} mediaHeight={still.height}>
            <StillCanvas image={still} label={`${props.title} on canvas`} />
          </ZoomViewport>
        ) : (
          props.children
        )}
      </div>
    </Modal>
  );
}
