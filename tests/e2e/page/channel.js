// Passes a channel to a command that sends three messages on it before it answers.
import { invoke, Channel } from "/bridge.js";

async function run() {
  const messages = [];
  let third;
  const done = new Promise((resolve) => (third = resolve));
  const channel = new Channel((m) => {
    messages.push(m);
    if (messages.length === 3) third();
  });
  const answer = await invoke("start_desktop_video", { count: 3, onFrame: channel });
  await done;
  return { answer, messages };
}

window.channelTest = run();
