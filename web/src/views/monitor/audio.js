// Monitor blocks as sound: the in-phase values of each block, played at
// once from a buffer at the block's own rate through one 0.8 gain stage of
// a context opened at the first block's rate clamped to 8000..48000.

export function blockSamples(iq) {
  const list = Array.isArray(iq) ? iq : [];
  const n = Math.floor(list.length / 2);
  const samples = new Float32Array(n);
  for (let k = 0; k < n; k++) {
    const v = Number(list[2 * k]);
    samples[k] = Number.isFinite(v) ? v : 0;
  }
  return samples;
}

export function contextRate(rate) {
  const r = Number(rate);
  return Math.min(48000, Math.max(8000, Number.isFinite(r) ? r : 48000));
}

export class MonitorAudio {
  context = null;
  gain = null;

  play(rate, iq) {
    if (!this.context) {
      this.context = new AudioContext({ sampleRate: contextRate(rate) });
      this.gain = this.context.createGain();
      this.gain.gain.value = 0.8;
      this.gain.connect(this.context.destination);
    }
    if (this.context.state === 'suspended') this.context.resume().catch(() => {});
    const samples = blockSamples(iq);
    // A buffer at the block's own rate, so a block from a station at
    // another rate than the context's still plays at its true pitch.
    const buffer = this.context.createBuffer(1, samples.length, Number(rate));
    buffer.copyToChannel(samples, 0);
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    source.start();
    return buffer;
  }

  close() {
    const context = this.context;
    this.context = null;
    this.gain = null;
    context?.close().catch(() => {});
  }
}
