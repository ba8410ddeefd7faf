// Installed before any page script: stands in for the shell's window.__tevu, records every
// call and lets the test answer commands, hold answers back and emit events.
// Runs in the page; `init` is {answers: {cmd: spec}} where a spec is {value}, {error} or {hold: true}.
function installFakeBridge(init) {
  const fake = {
    calls: [],
    sizes: [],
    answers: Object.assign({}, (init && init.answers) || {}),
    held: [],
    handlers: {},
    focusHandlers: [],
    failSetSize: false,
    violations: [],
  };

  const settle = (spec, resolve, reject) => {
    if ("error" in spec) reject(spec.error);
    else resolve(spec.value === undefined ? null : spec.value);
  };

  fake.invoke = (cmd, args) => {
    fake.calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => {
      let spec = fake.answers[cmd];
      if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
      if (!spec) return reject(`command ${cmd} not found`);
      if (spec.hold) return fake.held.push({ cmd, resolve, reject });
      settle(spec, resolve, reject);
    });
  };
  // Answers the oldest held call of cmd (or the newest when `newest` is set).
  fake.release = (cmd, spec, newest) => {
    const matching = fake.held.filter((h) => h.cmd === cmd);
    const h = newest ? matching[matching.length - 1] : matching[0];
    if (!h) throw new Error("no held call of " + cmd);
    fake.held.splice(fake.held.indexOf(h), 1);
    settle(spec, h.resolve, h.reject);
  };
  // `time` is when the shell sent the event (milliseconds since the epoch): now, unless
  // the test stands for an event held until the page listened.
  fake.emit = (event, payload, time) => {
    const at = time === undefined ? Date.now() : time;
    for (const handler of fake.handlers[event] || []) handler({ event, payload, time: at });
  };
  fake.focus = (focused) => {
    for (const handler of fake.focusHandlers) handler({ payload: focused });
  };
  fake.count = (cmd) => fake.calls.filter((c) => c.cmd === cmd).length;

  const current = {
    label: "test",
    setSize: (size) => {
      fake.sizes.push({ type: size.type, width: size.width, height: size.height });
      return fake.failSetSize ? Promise.reject("set size failed") : Promise.resolve();
    },
    setFocus: () => Promise.resolve(),
    isVisible: () => Promise.resolve(true),
    onFocusChanged: (handler) => {
      fake.focusHandlers.push(handler);
      return Promise.resolve(() => fake.focusHandlers.splice(fake.focusHandlers.indexOf(handler), 1));
    },
  };
  function LogicalSize(width, height) {
    this.type = "Logical";
    this.width = width;
    this.height = height;
  }
  window.__tevu = {
    invoke: fake.invoke,
    listen: (event, handler) => {
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
      return Promise.resolve(() => fake.handlers[event].splice(fake.handlers[event].indexOf(handler), 1));
    },
    window: { getCurrent: () => current },
    LogicalSize,
  };
  window.__fake = fake;
}
