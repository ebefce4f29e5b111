// The page side of the shell's invoke channel and events. Injected into the top frame of
// every page before its own scripts. Everything it needs is captured here, at injection,
// so later page code can neither swap the channel nor read the call key.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['{{HANDLER}}'];
  if (!channel || typeof channel.postMessage !== 'function') return;
  if (Object.prototype.hasOwnProperty.call(window, '{{API}}')) return;

  var KEY = '{{KEY}}';
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var wellFormed = String.prototype.toWellFormed
    ? Function.prototype.call.bind(String.prototype.toWellFormed)
    : function (text) { return text; };
  var PromiseCtor = Promise;
  var then = Function.prototype.call.bind(Promise.prototype.then);
  var ArrayBufferCtor = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var sliceBuffer = Function.prototype.call.bind(ArrayBuffer.prototype.slice);
  var toStringTag = Function.prototype.call.bind(Object.prototype.toString);
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var create = Object.create;
  var keys = Object.keys;
  var StringCtor = String;
  var Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var applyFn = Function.prototype.call.bind(Function.prototype.apply);
  var subarray = Function.prototype.call.bind(Uint8Array.prototype.subarray);
  var btoaFn = window.btoa.bind(window);
  var isWellFormed = String.prototype.isWellFormed
    ? Function.prototype.call.bind(String.prototype.isWellFormed)
    : null;
  var getPrototypeOf = Object.getPrototypeOf;
  var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  var ObjectPrototype = Object.prototype;
  var push = Function.prototype.call.bind(Array.prototype.push);
  var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  var consoleError = console.error.bind(console);

  function bytesOf(args) {
    if (args === null || typeof args !== 'object') return null;
    if (toStringTag(args) === '[object ArrayBuffer]') return args;
    if (isView(args)) return sliceBuffer(args.buffer, args.byteOffset, args.byteOffset + args.byteLength);
    return null;
  }

  // Script messages carry no ArrayBuffer, so bytes travel as base64 text.
  function base64Of(buffer) {
    var all = new Uint8ArrayCtor(buffer);
    var binary = '';
    for (var i = 0; i < all.length; i += 0x8000) {
      binary += applyFn(fromCharCode, null, subarray(all, i, i + 0x8000));
    }
    return btoaFn(binary);
  }

  // Texts this long among a call's arguments travel as they are, beside the message.
  var LIFT_FROM = 65536;
  var MAX_LIFTED = 64;

  // For a plain object of data properties with long, well-formed texts among its own values: a
  // copy with null in their places, and the [key, text, ...] list of them. JSON text of the copy
  // with the texts put back is the JSON text of the object itself. Null for anything else.
  function liftTexts(args) {
    if (!isWellFormed || args === null || typeof args !== 'object' || getPrototypeOf(args) !== ObjectPrototype ||
        args.toJSON !== undefined) {
      return null;
    }
    var names = keys(args);
    var descriptors = [];
    var count = 0;
    for (var i = 0; i < names.length; i++) {
      var d = getOwnPropertyDescriptor(args, names[i]);
      if (!d || !hasOwn(d, 'value')) return null;
      descriptors[i] = d;
      if (typeof d.value === 'string' && d.value.length >= LIFT_FROM && isWellFormed(d.value)) count++;
    }
    if (count === 0 || count > MAX_LIFTED) return null;
    var copy = create(null);
    var texts = [];
    for (var j = 0; j < names.length; j++) {
      var value = descriptors[j].value;
      var long = typeof value === 'string' && value.length >= LIFT_FROM && isWellFormed(value);
      defineProperty(copy, names[j], { value: long ? null : value, enumerable: true, writable: true, configurable: true });
      if (long) push(texts, names[j], value);
    }
    return { copy: copy, texts: texts };
  }

  // One string per call: key, kind, the command's length, ':', command, then the arguments as
  // JSON ('j') or a byte payload as base64 ('b'). The shell reads the key first and the
  // arguments only for a call it admits.
  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      // A lone surrogate could not cross as text; it becomes U+FFFD, as any unpaired one does.
      var command = wellFormed(StringCtor(cmd));
      var bytes = bytesOf(args);
      var kind = 'b';
      var body;
      var lifted = null;
      if (bytes) {
        body = base64Of(bytes);
      } else {
        try {
          lifted = liftTexts(args);
          body = args === undefined ? '{}' : stringify(lifted ? lifted.copy : args);
        } catch (e) {
          reject(StringCtor(e && e.message ? e.message : e));
          return;
        }
        kind = lifted ? 'l' : 'j';
        if (body === undefined) body = '{}';
      }
      var message = KEY + kind + command.length + ':' + command + body;
      if (lifted) {
        var parts = [message];
        for (var i = 0; i < lifted.texts.length; i++) push(parts, lifted.texts[i]);
        message = parts;
      }
      then(post(message), function (reply) {
        // Anything but a proper answer leaves the call pending, as the shell meant it to.
        if (typeof reply !== 'string') return;
        var answer;
        try {
          answer = parse(reply);
        } catch (e) {
          return;
        }
        if (answer === null || typeof answer !== 'object') return;
        if (answer.ok === true) resolve(answer.v);
        else if (answer.ok === false) reject(answer.e);
      }, function (error) {
        reject(StringCtor(error && error.message ? error.message : error));
      });
    });
  }

  var listeners = create(null);

  function dispatchEvent(message) {
    if (message === null || typeof message !== 'object') return;
    var ids = keys(listeners);
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners[ids[i]];
      if (!entry || entry.event !== message.event) continue;
      try {
        entry.handler({ event: message.event, id: +ids[i], payload: message.payload });
      } catch (e) {
        consoleError(e);
      }
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('the handler must be a function');
    return then(invoke('plugin:event|listen', { event: event }), function (id) {
      listeners[id] = { event: StringCtor(event), handler: handler };
      return function unlisten() {
        delete listeners[id];
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
  }

  var api = freeze({
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, emit: emit, emitTo: emitTo })
  });
  var internals = freeze({ invoke: invoke, dispatchEvent: dispatchEvent });
  defineProperty(window, '{{API}}', { value: api, enumerable: false, configurable: false, writable: false });
  defineProperty(window, '{{INTERNALS}}', { value: internals, enumerable: false, configurable: false, writable: false });
})();
