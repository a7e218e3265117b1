// Camera and microphone ask the person first, through the host. This is only
// the page's side: the shell grants the web view's own request only just
// after such an approval, so a page that goes around this gets nothing.
import type { Call } from "./page_bridge";

export function installMedia(call: Call) {
  // Set on the prototype, not on navigator.mediaDevices: the engine may drop
  // that object's script wrapper when the page collects garbage and make a
  // new one later, and a property set on the old wrapper goes with it.
  const devices = typeof MediaDevices === "function" ? MediaDevices.prototype : undefined;
  if (!devices || typeof devices.getUserMedia !== "function") return;
  // Called through a binding made now: a page that replaced
  // Function.prototype.call would otherwise be handed the engine's own.
  const original = Function.prototype.call.bind(devices.getUserMedia) as (
    self: MediaDevices,
    constraints?: MediaStreamConstraints,
  ) => Promise<MediaStream>;
  const getUserMedia = async function (this: MediaDevices, constraints?: MediaStreamConstraints) {
    const audio = !!constraints?.audio;
    const video = !!constraints?.video;
    if (audio || video) {
      try {
        await call("media_access", { audio, video });
      } catch {
        throw new DOMException("The user denied access.", "NotAllowedError");
      }
    }
    return original(this, constraints);
  };
  Object.defineProperty(devices, "getUserMedia", { value: getUserMedia, configurable: true, writable: true });
}
