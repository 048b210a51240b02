import { Button, Modal } from 'antd';
import { useEffect, useRef, type MouseEvent } from 'react';
import { useConfirmStore, type ConfirmAnswer } from '../stores/confirmStore';
import { dialogKeyScope } from './dialogKeys';

// The modal confirmation dialog; closing it answers "cancel". Questions asked while one is
// open follow it in the same dialog: each comes with buttons of its own and the focus on the
// dialog, and the second click of a double click is no answer, so neither a repeated key nor
// a double click answers a question that has not been seen.
export function ConfirmDialogHost() {
  const open = useConfirmStore((s) => s.open);
  const props = useConfirmStore((s) => s.props);
  const question = useConfirmStore((s) => s.question);
  const answer = useConfirmStore((s) => s.answer);
  const body = useRef<HTMLDivElement>(null);
  const shown = useRef(0);

  useEffect(() => {
    const previous = shown.current;
    shown.current = question;
    if (!previous || !question || previous === question) return;
    // The next queued question: its buttons are new, so the focus left with the old ones.
    const dialog = body.current?.closest<HTMLElement>('[role="dialog"]') ?? null;
    dialog?.focus({ preventScroll: true });
  }, [question]);

  if (!props) return null;
  const click = (choice: ConfirmAnswer) => (event: MouseEvent) => {
    if (event.detail > 1) return;
    answer(choice, question);
  };
  const footer = [
    <Button key={`cancel-${question}`} type="text" onClick={click('cancel')}>
      {props.cancelText ?? 'Cancel'}
    </Button>,
  ];
  if (props.keepText) {
    footer.push(
      <Button key={`keep-${question}`} onClick={click('keep')}>
        {props.keepText}
      </Button>,
    );
  }
  if (props.extraText) {
    footer.push(
      <Button key={`extra-${question}`} danger={props.extraDanger !== false} onClick={click('extra')}>
        {props.extraText}
      </Button>,
    );
  }
  footer.push(
    <Button key={`ok-${question}`} type="primary" danger={props.okDanger} disabled={props.okDisabled} onClick={click('ok')}>
      {props.okText ?? 'OK'}
    </Button>,
  );
  return (
    <Modal
      modalRender={dialogKeyScope(['project.close'], () => answer('cancel', question))}
      open={open}
      centered
      width={props.keepText ? 540 : 400}
      title={props.title}
      footer={footer}
      onCancel={(event) => {
        if (((event as MouseEvent | undefined)?.detail ?? 0) > 1) return;
        answer('cancel', question);
      }}
      className="qv-confirm-dialog"
    >
      <div className="qv-confirm-content" ref={body}>
        {props.content}
      </div>
    </Modal>
  );
}
