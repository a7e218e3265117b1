// The observer that reports a page's first contentful paint to the
// "doskelFirstPaint" script handler, with the page's clock at that moment
// (milliseconds since its navigation began); where the engine has no paint
// timing, the first frame drawn after the page shows text stands in. The
// program injects it when the start-up benchmark asks, and the benchmark's
// bare window runs the same one, so both are timed to the same moment.
#pragma once

namespace doskel::app {

inline constexpr const char* kFirstPaintScript = R"JS((() => {
  const say = () => window.webkit.messageHandlers.doskelFirstPaint.postMessage(performance.now());
  const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
  if (types.includes("paint")) {
    const watch = new PerformanceObserver((list) => {
      if (!list.getEntries().some((e) => e.name === "first-contentful-paint")) return;
      watch.disconnect();
      say();
    });
    watch.observe({ type: "paint", buffered: true });
    return;
  }
  const look = () => document.body && document.body.innerText.trim() !== ""
    ? requestAnimationFrame(() => setTimeout(say, 0)) : requestAnimationFrame(look);
  requestAnimationFrame(look);
})();)JS";

}  // namespace doskel::app
