import { Button, Modal } from 'antd';
import { usePasteAnimationStore } from './layerAnimation';
import { dialogKeyScope } from '../shell/dialogKeys';

const secs = (v: number) => `${+v.toFixed(3)}s`;

/** The question asked when pasted layers carry animation of another length. */
export function PasteAnimationDialog() {
  const q = usePasteAnimationStore((s) => s.question);
  if (!q) return null;
  const s = secs(q.copiedDuration);
  const d = secs(q.projectDuration);
  return (
    <Modal
      modalRender={dialogKeyScope([], () => q.resolve('cancel'))}
      open
      centered
      title="Paste animation"
      onCancel={() => q.resolve('cancel')}
      footer={[
        <Button key="resize" disabled={q.baseVideo} onClick={() => q.resolve('resize')}>
          Resize Project
        </Button>,
        <Button key="fit" onClick={() => q.resolve('fit')}>
          Fit to Timeline
        </Button>,
        <Button key="keep" type="primary" onClick={() => q.resolve('keep')}>
          Keep Timing
        </Button>,
      ]}
    >
      <p>{`The copied animation comes from a ${s} timeline. This project is ${d}.`}</p>
      <p>{`Resize Project changes this project's length to ${s}.`}</p>
      <p>{`Fit to Timeline scales the copied timing to ${d}.`}</p>
      <p>Keep Timing preserves the original times. Animation outside this project's range will not play or export.</p>
      {q.baseVideo && <p>The base video controls this project's length, so resizing is unavailable.</p>}
    </Modal>
  );
}
