// Stands in for the desktop program's bridge in the page tests. Injected
// before any page script runs; defines window.vln exactly as the window
// does (an App whose methods return promises, and an event subscription),
// with answers scripted by the test, and window.__fake for the test to
// emit events, change answers, release held calls and read the call log.
//
// An answer is {value: v} (resolves with a copy of v), {error: "text"}
// (rejects with an Error of that text) or {hold: true} (stays pending until
// the test releases it). A list of answers is used in order, its last one
// for every later call. App.Call is answered by the key "METHOD path".
// Methods named in "absent" do not exist on the App, like on an older
// program. METHODS is exactly the program's bindings table (the contract
// test holds the two together); "extra" adds a method the program does not
// have, for a test of how the page copes. A call without a scripted answer
// rejects, so a test sees it.

/**
 * @param {{methods?: Record<string, any>, calls?: Record<string, any>, absent?: string[], extra?: string[]}} script
 */
function installFakeBridge(script) {
  const METHODS = [
    'Init', 'ResumeSession', 'Login', 'Refresh', 'Logout', 'MyUserID', 'Call', 'OpenURL', 'OpenAd',
    'OpenWebsite', 'OpenCommunity', 'ChatHistory', 'SendChat', 'DeleteChat', 'JoinChannel', 'LeaveChannel',
    'NetworkStatus', 'PingChat', 'SetPingChat', 'PingOverlay', 'SetPingOverlay', 'ChooseGameDir',
    'GameFingerprint', 'SystemCheck', 'FixSystem', 'ApplyUpdate', 'UIReady', 'UIVersion',
    'ListRooms', 'CurrentRoom', 'CreateRoom', 'JoinRoom', 'LeaveRoom', 'MarkRoomPlaying',
    ...(script.extra || []),
  ];
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  /** @type {Map<string, any[]>} */
  const answers = new Map();
  /** @type {Map<string, {resolve: (v: any) => void, reject: (e: Error) => void}[]>} */
  const held = new Map();
  /** @type {{method: string, args: any[]}[]} */
  const calls = [];
  /** @type {Map<string, Set<(payload: any) => void>>} */
  const subs = new Map();

  function setAnswer(key, answer) {
    answers.set(key, Array.isArray(answer) ? answer.slice() : [answer]);
  }
  for (const [name, answer] of Object.entries(script.methods || {})) setAnswer(name, answer);
  for (const [key, answer] of Object.entries(script.calls || {})) setAnswer(key, answer);

  function next(key) {
    const queue = answers.get(key);
    if (!queue || queue.length === 0) return null;
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  function respond(key, answer) {
    if (!answer) return Promise.reject(new Error('fake bridge: nothing scripted for ' + key));
    if (answer.error !== undefined) return Promise.reject(new Error(answer.error));
    if (answer.hold) {
      return new Promise((resolve, reject) => {
        if (!held.has(key)) held.set(key, []);
        held.get(key).push({ resolve, reject });
      });
    }
    return Promise.resolve(clone(answer.value));
  }

  const app = {};
  const absent = new Set(script.absent || []);
  for (const name of METHODS) {
    if (absent.has(name)) continue;
    app[name] = (...args) => {
      calls.push({ method: name, args: clone(args) });
      const key = name === 'Call' ? String(args[0]).toUpperCase() + ' ' + args[1] : name;
      return respond(key, next(key));
    };
  }

  function on(name, fn) {
    if (!subs.has(name)) subs.set(name, new Set());
    subs.get(name).add(fn);
    return () => subs.get(name).delete(fn);
  }

  Object.defineProperty(window, 'vln', { value: Object.freeze({ app: Object.freeze(app), on }), configurable: false });

  window.__fake = {
    calls,
    /** Sends an App event to every subscriber, as the program does. */
    emit(name, payload) {
      for (const fn of [...(subs.get(name) || [])]) fn(clone(payload));
      return (subs.get(name) || new Set()).size;
    },
    subscribers(name) {
      return (subs.get(name) || new Set()).size;
    },
    answer(key, answer) {
      setAnswer(key, answer);
    },
    /** Settles the oldest held call of key with an answer. */
    release(key, answer) {
      const list = held.get(key) || [];
      const waiting = list.shift();
      if (!waiting) throw new Error('fake bridge: no held call of ' + key);
      if (answer.error !== undefined) waiting.reject(new Error(answer.error));
      else waiting.resolve(clone(answer.value));
    },
    heldCount(key) {
      return (held.get(key) || []).length;
    },
  };
}
