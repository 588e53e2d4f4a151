/*
 * Builds two pieces of JavaScript that link the page with the back end: the bridge, which stays in
 * the page, and a one-line call that delivers events to it. The bridge is a template whose @NAME@
 * marks page_bridge_script replaces with the secret, the shared names and the plug-in texts. In
 * the page, commands leave through invoke as one JSON string and settle a promise, while events
 * come in through page_dispatch_script, which calls the dispatch function that the bridge defines.
 * The bridge therefore has to run before a batch can reach a listener.
 */
#include "shell/page_script.h"

#include "bridge/page_channel.h"

namespace vlq::shell {
namespace {

// The literal ends at the first )JS", so the script may not contain that sequence. It does nothing
// in a frame or where __VLQ_INTERNALS__ already exists. listen stores the handler before telling
// the back end, so an event sent right after finds it, and removes it again if the call fails.
// dispatch walks a copy of the handlers, so one may unlisten while it runs. The close handlers
// share one listener, and closeListening returns to null on failure so that a later
// onCloseRequested tries again. Built-in members are assigned after the plug-ins' and win over
// equal names.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__VLQ_INTERNALS__) return;
  const SECRET = '@SECRET@';
  const CLOSE_REQUESTED = '@CLOSE_REQUESTED@';
  const DRAG_ATTRIBUTE = '@DRAG_ATTRIBUTE@';
  const CHANNEL_EVENT = '@CHANNEL_EVENT@';
  const CHANNEL_PREFIX = '@CHANNEL_PREFIX@';
  const handler = window.webkit.messageHandlers['@HANDLER@'];
  const post = handler.postMessage.bind(handler);

  function errorText(e) {
    if (typeof e === 'string') return e;
    return String(e && e.message !== undefined ? e.message : e);
  }

  function invoke(cmd, args) {
    let message;
    try {
      const a = args === undefined || args === null ? {} : args;
      // A text holding half of a character (a lone surrogate) is written by JSON.stringify as
      // an escape that no strict JSON reader accepts: it travels as U+FFFD instead, as page
      // storage would keep it, rather than getting the whole call refused.
      message = JSON.stringify({ secret: SECRET, cmd: String(cmd), args: a })
        .replace(/(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/g, '$1\\ufffd');
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    // The back end answers with the text of an envelope {ok, value|error}, carried as the
    // message's error text (no script value crosses into the back end's process); anything else
    // that rejects is WebKit's own error or a refusal.
    function settle(text) {
      let reply = null;
      try { reply = JSON.parse(text); } catch (_) { reply = null; }
      if (!reply || typeof reply !== 'object' || typeof reply.ok !== 'boolean') return null;
      return reply;
    }
    return post(message).then(function (text) {
      const reply = settle(text);
      if (!reply) throw 'the back end gave no answer';
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (e) {
      const reply = settle(e && e.message);
      if (!reply) throw errorText(e);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  // Page listeners: event name -> Map(id -> handler).
  const listeners = new Map();
  let nextListenerId = 1;

  function removeListener(event, id) {
    const byId = listeners.get(event);
    if (!byId) return false;
    const had = byId.delete(id);
    if (byId.size === 0) listeners.delete(event);
    return had;
  }

  function unlisten(event, id) {
    if (!removeListener(event, id)) return Promise.resolve(null);
    return invoke('plugin:event|unlisten', { event: event, id: id });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event: event, id: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      removeListener(event, id);
      throw e;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  // Page callbacks of channels: id -> function, registered until the channel has finished.
  const callbacks = new Map();

  function registerCallback(fn) {
    const ids = new Uint32Array(1);
    do { crypto.getRandomValues(ids); } while (callbacks.has(ids[0]));
    callbacks.set(ids[0], fn);
    return ids[0];
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliverToChannel(delivery) {
    if (!delivery || typeof delivery !== 'object') return;
    const fn = callbacks.get(delivery.id);
    if (!fn) return;
    try {
      fn(delivery.end ? { index: delivery.index, end: true } : { index: delivery.index, message: delivery.message });
    } catch (e) {
      console.error(e);
    }
  }

  function dispatch(batch) {
    for (const item of batch) {
      const event = item[0];
      if (event === CHANNEL_EVENT) {
        deliverToChannel(item[1]);
        continue;
      }
      const byId = listeners.get(event);
      if (!byId) continue;
      for (const [id, handler] of Array.from(byId)) {
        try {
          const result = handler({ event: event, id: id, payload: item[1] });
          if (result && typeof result.catch === 'function') result.catch(function (e) { console.error(e); });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  const closeHandlers = new Map();
  let closeListening = null;
  let nextCloseId = 1;

  function onCloseRequested(handler) {
    const id = nextCloseId++;
    closeHandlers.set(id, handler);
    if (!closeListening) {
      closeListening = listen(CLOSE_REQUESTED, function (e) {
        let prevented = false;
        const request = {
          event: e.event, id: e.id, payload: e.payload,
          preventDefault: function () { prevented = true; },
          isPreventDefault: function () { return prevented; },
        };
        return Array.from(closeHandlers.values()).reduce(function (done, each) {
          return done.then(function () { return each(request); }).catch(function (err) { console.error(err); });
        }, Promise.resolve()).then(function () {
          if (!prevented) return mainWindow.destroy();
        });
      });
      closeListening.catch(function () { closeListening = null; });
    }
    return closeListening.then(function () {
      return function () { closeHandlers.delete(id); };
    }, function (err) {
      closeHandlers.delete(id);
      throw err;
    });
  }

  function windowCall(name) {
    return function () { return invoke('plugin:window|' + name, { label: 'main' }); };
  }

  const mainWindow = Object.freeze({
    label: 'main',
    minimize: windowCall('minimize'),
    maximize: windowCall('maximize'),
    unmaximize: windowCall('unmaximize'),
    toggleMaximize: windowCall('internal_toggle_maximize'),
    isMaximized: windowCall('is_maximized'),
    close: windowCall('close'),
    destroy: windowCall('destroy'),
    startDragging: windowCall('start_dragging'),
    // Every handler runs when the window is asked to close, in the order they were added, with
    // one shared request; the window is destroyed after the last of them unless one called
    // request.preventDefault(). One handler's veto holds whatever the others do.
    onCloseRequested: function (handler) { return onCloseRequested(handler); },
  });

  // Plug-in page scripts: each a function of the bridge's core that answers the members it adds
  // to __VLQ__. They join the object before it is frozen.
  const core = Object.freeze({
    invoke: invoke,
    registerCallback: registerCallback,
    unregisterCallback: unregisterCallback,
    channelReference: function (id) { return CHANNEL_PREFIX + id; },
  });
  const pluginMembers = {};
  for (const plugin of [@PLUGINS@]) {
    try {
      Object.assign(pluginMembers, plugin(core));
    } catch (e) {
      console.error(e);
    }
  }

  const vlq = Object.freeze(Object.assign(pluginMembers, {
    invoke: invoke,
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit }),
    window: Object.freeze({ getCurrentWindow: function () { return mainWindow; } }),
    shell: Object.freeze({
      open: function (url) { return invoke('plugin:shell|open', { path: String(url) }); },
    }),
    deepLink: Object.freeze({
      getCurrent: function () { return invoke('plugin:deep-link|get_current'); },
      onOpenUrl: function (handler) {
        return listen('deep-link://new-url', function (e) { return handler(e.payload); });
      },
    }),
  }));

  Object.defineProperty(window, '__VLQ__', { value: vlq, enumerable: true });
  Object.defineProperty(window, '__VLQ_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, dispatch: dispatch }),
  });

  // Drag regions: a press on an element that carries the attribute itself, followed by a move,
  // moves the window (the move, not the press, starts it, so that a double press still reaches
  // the page); a double press toggles maximise.
  let dragArmed = false;
  document.addEventListener('mousedown', function (e) {
    dragArmed = false;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_ATTRIBUTE)) return;
    e.preventDefault();
    // Every second press of a run of presses toggles (2, 4, ...), so a quick second double press
    // toggles back.
    if (e.detail >= 2 && e.detail % 2 === 0) {
      invoke('plugin:window|internal_toggle_maximize', { label: 'main' }).catch(function (err) { console.error(err); });
    } else {
      dragArmed = true;
    }
  });
  document.addEventListener('mousemove', function (e) {
    if (!dragArmed) return;
    dragArmed = false;
    if (!(e.buttons & 1)) return;
    invoke('plugin:window|start_dragging', { label: 'main' }).catch(function (err) { console.error(err); });
  });
  document.addEventListener('mouseup', function () { dragArmed = false; });

  // Links that ask for a new window open in the system browser (or mail and phone handlers).
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || !(e.target instanceof Element)) return;
    const link = e.target.closest('a[target="_blank"]');
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (err) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: url.href }).catch(function (err) { console.error(err); });
  });
})();
)JS";

// Replaces each occurrence of `from` in place. `from` must not be empty: an empty one matches at
// every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the text just put in, so a `to` that contains `from` is not replaced
  // again. For @HANDLER@, 9 characters found at position p give way to the 3 of vlq, and the next
  // search starts at p + 3.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Values are pasted unescaped into single-quoted JavaScript strings, so `secret` must hold no
// quote, backslash or line break. Each plug-in text must parse as an expression: a syntax error in
// one keeps the entire script from running, while an error thrown when a plug-in is called is
// caught and logged.
std::string page_bridge_script(std::string_view secret, const std::vector<std::string>& plugins) {
  std::string list;
  for (const auto& plugin : plugins) {
    if (!list.empty()) list += ",\n";
    // The line break before the closing parenthesis keeps a plug-in text that ends in a // comment
    // from swallowing it. The parentheses keep each text a single element of the array that the
    // script loops over.
    list += "(" + plugin + "\n)";
  }
  // A copy, since kScript is a constant. Each replacement also scans the values put in before it,
  // so a value must not contain a mark that is still to be replaced.
  std::string text(kScript);
  // The plug-in texts go in last, so nothing inside them is taken for a placeholder.
  replace_all(text, "@CHANNEL_EVENT@", kChannelEvent);
  replace_all(text, "@CHANNEL_PREFIX@", kChannelReferencePrefix);
  // Ends up in a constant inside the script's function, not on window, and goes out with each
  // invoke message as its secret field.
  replace_all(text, "@SECRET@", secret);
  // The page starts listening under this name when the first onCloseRequested handler is added,
  // and destroys the window itself once the handlers have finished without a veto.
  replace_all(text, "@CLOSE_REQUESTED@", kCloseRequestedEvent);
  // Tested on the pressed element itself. The second and fourth press of a run toggle maximise,
  // while the first and third arm a drag that the next move starts.
  replace_all(text, "@DRAG_ATTRIBUTE@", kDragRegionAttribute);
  // The script looks this handler up as it starts, so it has to be registered under the same name
  // by then: otherwise reading postMessage throws and neither global object gets defined.
  replace_all(text, "@HANDLER@", kMessageHandlerName);
  replace_all(text, "@PLUGINS@", list);
  return text;
}

// `batch_json` goes in as source text and must be a complete array, since dispatch loops over it.
// [["window-visibility",{"visible":false}]] calls that event's listeners with the payload
// {visible: false}. An event without a listener is dropped, and a handler that throws is logged
// without stopping the ones after it.
std::string page_dispatch_script(std::string_view batch_json) {
  // The test in front turns the text into a no-op in a document where the bridge has not run,
  // instead of an error.
  return "window.__VLQ_INTERNALS__ && window.__VLQ_INTERNALS__.dispatch(" + std::string(batch_json) + ");";
}

}  // namespace vlq::shell
