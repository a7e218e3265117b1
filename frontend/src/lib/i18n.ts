// Every text the front end shows goes through `t`. English is the only
// locale so far; a missing key shows the key itself, so a gap is visible.
const english: Record<string, string> = {
  "app.title": "Doskel",
  "session.restart": "Doskel could not start its session. Please restart the application.",
  "card.close": "Close",
  "debug.events": "{n} events",
  "debug.rates": "{events} events/s · {words} words/s",
  "debug.messages": "{n} messages",
  "debug.tools": "{n} tools",
  "debug.raw_events": "Raw events ({n})",
  "debug.follow": "Follow",
  "debug.raw": "Raw events",
  "debug.collapse_all": "Collapse all",
  "debug.copy_log": "Copy log",
  "debug.clear": "Clear",
  "feedback.menu": "Send &feedback…",
  "feedback.heading": "Send feedback",
  "feedback.question": "How would you rate this app?",
  "feedback.label":
    "Let us know what you think of this app, the good points the bad points and any suggestions you can think of. Thanks!",
  "feedback.send": "Send",
  "feedback.sending": "Sending…",
  "feedback.thanks": "Thank you for your feedback!",
  "feedback.stars_range": "Stars are 1 to 5.",
  "feedback.empty": "Pick some stars or write a few words first.",
  "update.menu": "Check for &updates",
  "update.heading": "A new version is available",
  "update.heading_required": "Please update the app",
  "update.ready_download": "You have version {current}. Version {latest} is ready to download.",
  "update.ready_install": "You have version {current}. Version {latest} is ready to install.",
  "update.required_download": "Version {current} is no longer supported. Download version {latest} to keep using the app.",
  "update.required_install":
    "Version {current} is no longer supported. Update to version {latest} to keep using the app.",
  "update.skip": "Skip this version",
  "update.later": "Later",
  "update.not_now": "Not now",
  "update.update_now": "Update now",
  "update.download": "Download",
  "update.downloading": "Downloading the update…",
  "update.newest": "You have the newest version.",
};

export function t(key: string, values: Record<string, string | number> = {}): string {
  const text = english[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
