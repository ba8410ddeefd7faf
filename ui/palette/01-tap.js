// The capture palette's page logic: compose, dictate, classify, review, file, revise, undo
// and replay the offline queue. Loaded after shared.js, whose top-level names (BRAND, invoke,
// listen, esc, api, ...) it uses.

// The recorder's audio tap runs on the audio thread, which loads this same file as a worklet
// module: the pages may load only the application's own files, and this keeps the tap beside
// its one user. Everything below the tap declares names only until boot() runs in the page.
if (typeof registerProcessor === "function" && typeof AudioWorkletProcessor === "function") {
  registerProcessor(
    "tevu-pcm-tap",
    class extends AudioWorkletProcessor {
      constructor() {
        super();
        this.buf = new Float32Array(4096);
        this.n = 0;
        this.port.onmessage = (e) => {
          if (e.data !== "flush") return;
          this.send();
          this.port.postMessage("flushed");
        };
      }
      send() {
        if (!this.n) return;
        this.port.postMessage(this.buf.slice(0, this.n));
        this.n = 0;
      }
      process(inputs) {
        const ch = inputs[0] && inputs[0][0];
        if (ch) {
          for (let i = 0; i < ch.length; i++) {
            this.buf[this.n++] = ch[i];
            if (this.n === this.buf.length) this.send();
          }
        }
        return true;
      }
    },
  );
}

const PALETTE_W = 640;
const CONTEXT_TTL_MS = 60000;
const BLUR_GRACE_MS = 400;
const CONFIDENT = 0.75;
const REPLAY_EVERY_MS = 120000;

