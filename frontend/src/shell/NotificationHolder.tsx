import { Button, Space, notification } from 'antd';
import { useEffect } from 'react';
import { setNotificationPresenter, type NotificationRequest } from './notify';
import { createLogger } from './logger';

const log = createLogger('quorvane::ui::notify');

// Holds the notification surface at the top right; clicking an action runs it and closes
// the notification. One action runs once per notification: the closing notification still
// takes clicks and keys while it fades out, and the second click of a double click (or a second
// Enter) on "Reveal file" opened the folder twice.
export function NotificationHolder() {
  const [api, holder] = notification.useNotification({ placement: 'topRight' });
  useEffect(() => {
    setNotificationPresenter((request: NotificationRequest) => {
      let acted = false;
      api.open({
        key: request.key,
        type: request.severity,
        title: request.title,
        description: request.description,
        duration: request.duration,
        actions:
          request.actions.length > 0 ? (
            <Space>
              {request.actions.map((action) => (
                <Button
                  key={action.label}
                  size="small"
                  type={action.primary ? 'primary' : 'default'}
                  danger={action.danger}
                  onClick={() => {
                    if (acted) return;
                    acted = true;
                    api.destroy(request.key);
                    Promise.resolve()
                      .then(action.onClick)
                      .catch((err: unknown) => log.error('notification action threw', { error: String(err) }));
                  }}
                >
                  {action.label}
                </Button>
              ))}
            </Space>
          ) : undefined,
      });
    });
    return () => setNotificationPresenter(null);
  }, [api]);
  return holder;
}
