#pragma once
// Scripts injected into our own pages at document start.

namespace ondara::shell {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__ONDARA__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ondara;
  const listeners = new Map();
  const bridge = {
    invoke(name, args) {
      if (typeof name !== 'string' || name.length === 0) {
        return Promise.reject('command name must be a non-empty string');
      }
      let text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        return Promise.reject(String(e));
      }
      return port.postMessage(JSON.stringify([name, text])).then((reply) => {
        if (typeof reply !== 'string' || reply.length === 0) throw 'malformed reply';
        if (reply[0] === '1') return JSON.parse(reply.slice(1));
        throw reply.slice(1);
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
  };
  Object.defineProperty(bridge, '__emit', {
    value(event, payloadText) {
      const set = listeners.get(event);
      if (!set || set.size === 0) return;
      let payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      for (const handler of Array.from(set)) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, '__ONDARA__', { value: Object.freeze(bridge) });
})();
)JS";

// Hands a link click to the desktop's opener instead of navigating: primary
// button without Meta or Alt, not already handled, on a link with an address
// that opens in a new window or with Ctrl or Shift held, and only for http,
// https, mailto and tel addresses.
inline constexpr const char* kLinkScript = R"JS((() => {
  window.addEventListener('click', (e) => {
    if (e.button !== 0 || e.metaKey || e.altKey || e.defaultPrevented) return;
    const start = e.target instanceof Element ? e.target : null;
    const a = start && start.closest('a[href]');
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__ONDARA__.invoke('shell_open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";

}  // namespace ondara::shell
