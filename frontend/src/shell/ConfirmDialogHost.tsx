import { Button, Modal } from 'antd';
import { useConfirmStore } from '../stores/confirmStore';
import { dialogKeyScope } from './dialogKeys';

// The modal confirmation dialog; closing it answers "cancel".
export function ConfirmDialogHost() {
  const open = useConfirmStore((s) => s.open);
  const props = useConfirmStore((s) => s.props);
  const answer = useConfirmStore((s) => s.answer);
  if (!props) return null;
  const footer = [
    <Button key="cancel" type="text" onClick={() => answer('cancel')}>
      {props.cancelText ?? 'Cancel'}
    </Button>,
  ];
  if (props.keepText) {
    footer.push(
      <Button key="keep" onClick={() => answer('keep')}>
        {props.keepText}
      </Button>,
    );
  }
  if (props.extraText) {
    footer.push(
      <Button key="extra" danger={props.extraDanger !== false} onClick={() => answer('extra')}>
        {props.extraText}
      </Button>,
    );
  }
  footer.push(
    <Button key="ok" type="primary" danger={props.okDanger} disabled={props.okDisabled} onClick={() => answer('ok')}>
      {props.okText ?? 'OK'}
    </Button>,
  );
  return (
    <Modal
      modalRender={dialogKeyScope(['project.close'])}
      open={open}
      centered
      width={props.keepText ? 540 : 400}
      title={props.title}
      footer={footer}
      onCancel={() => answer('cancel')}
      className="qv-confirm-dialog"
    >
      <div className="qv-confirm-content">{props.content}</div>
    </Modal>
  );
}
