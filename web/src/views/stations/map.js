// The world map's drawing, apart from the component so the benchmark can
// drive it: a plate carrée window of lonMin, latMax and zoom over a W × H
// canvas.

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 16;

export function project(view, W, H, lat, lon) {
  return [((lon - view.lonMin) / (360 / view.zoom)) * W, ((view.latMax - lat) / (180 / view.zoom)) * H];
}

export function unproject(view, W, H, x, y) {
  const lon = view.lonMin + (x / W) * (360 / view.zoom);
  const lat = view.latMax - (y / H) * (180 / view.zoom);
  return [Math.min(90, Math.max(-90, lat)), (((lon + 540) % 360) + 360) % 360 - 180];
}

export function clampView(view) {
  const spanLon = 360 / view.zoom;
  const spanLat = 180 / view.zoom;
  if (view.lonMin < -180) view.lonMin = -180;
  if (view.lonMin > 180 - spanLon) view.lonMin = 180 - spanLon;
  if (view.latMax > 90) view.latMax = 90;
  if (view.latMax < -90 + spanLat) view.latMax = -90 + spanLat;
}

export function coverageAlpha(dbm) {
  const q = Math.min(1, Math.max(0, (dbm + 145) / 85));
  return q <= 0.01 ? null : (0.16 + 0.54 * q * q).toFixed(3);
}

const RAD = Math.PI / 180;

// The sun's position at t: declination and subsolar longitude, degrees.
export function sunAt(t) {
  const date = new Date(t);
  const start = Date.UTC(date.getUTCFullYear(), 0, 0);
  const day = Math.floor((t - start) / 86400000);
  const declination = -23.44 * Math.cos(((2 * Math.PI) / 365) * (day + 10));
  const hours = date.getUTCHours() + date.getUTCMinutes() / 60 + date.getUTCSeconds() / 3600;
  const subsolar = ((((180 - hours * 15 + 540) % 360) + 360) % 360) - 180;
  return { declination, subsolar };
}

export function markerColour(transmitter) {
  return transmitter ? '#ff8c1a' : '#4ac8ff';
}

// Draws the whole picture. `input` holds stations, coverage, simTime,
// own ([lat, lon] numbers), basemap (an image or null) and hover (text).
export function drawMap(ctx, W, H, view, input) {
  ctx.fillStyle = '#0d1622';
  ctx.fillRect(0, 0, W, H);

  const image = input.basemap;
  if (image) {
    try {
      const iw = image.width;
      const ih = image.height;
      ctx.drawImage(image, ((view.lonMin + 180) / 360) * iw, ((90 - view.latMax) / 180) * ih,
        (360 / view.zoom / 360) * iw, (180 / view.zoom / 180) * ih, 0, 0, W, H);
    } catch {
      // a picture that cannot be drawn leaves the dark fill
    }
  }

  ctx.strokeStyle = 'rgba(120,150,180,0.25)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let lon = -180; lon <= 180; lon += 30) {
    const [x] = project(view, W, H, 0, lon);
    ctx.moveTo(x, 0);
    ctx.lineTo(x, H);
  }
  for (const lat of [-60, -30, 0, 30, 60]) {
    const [, y] = project(view, W, H, lat, 0);
    ctx.moveTo(0, y);
    ctx.lineTo(W, y);
  }
  ctx.stroke();

  const cov = input.coverage;
  if (cov && cov.Available === true && Array.isArray(cov.ReceivedPowerDbm) && cov.Width > 0) {
    const cw = W / cov.Width;
    const ch = H / cov.Height;
    for (let r = 0; r < cov.Height; r++) {
      for (let c = 0; c < cov.Width; c++) {
        const a = coverageAlpha(Number(cov.ReceivedPowerDbm[r * cov.Width + c]));
        if (a === null) continue;
        ctx.fillStyle = `rgba(120, 220, 90, ${a})`;
        ctx.fillRect(c * cw, r * ch, cw + 1, ch + 1);
      }
    }
  }

  if (input.simTime > 0) {
    const { declination, subsolar } = sunAt(input.simTime);
    const phi = (view.latMax - 90 / view.zoom) * RAD;
    const sd = Math.sin(declination * RAD);
    const cd = Math.cos(declination * RAD);
    const step = Math.max(1, Math.floor(W / 180));
    ctx.fillStyle = 'rgba(8, 18, 28, 0.44)';
    for (let x = 0; x < W; x += step) {
      const [, lon] = unproject(view, W, H, x, 0);
      if (sd * Math.sin(phi) + cd * Math.cos(phi) * Math.cos((lon - subsolar) * RAD) < -0.05) {
        ctx.fillRect(x, 0, step, H);
      }
    }
  }

  for (const s of input.stations) {
    const [x, y] = project(view, W, H, Number(s.LatDeg), Number(s.LonDeg));
    ctx.fillStyle = markerColour(s.Transmitter === true);
    ctx.beginPath();
    ctx.arc(x, y, s.Transmitter === true ? 4 : 3, 0, 2 * Math.PI);
    ctx.fill();
  }

  const [ox, oy] = project(view, W, H, input.own[0], input.own[1]);
  ctx.strokeStyle = '#e0332c';
  ctx.fillStyle = '#e0332c';
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.arc(ox, oy, 7, 0, 2 * Math.PI);
  ctx.stroke();
  ctx.fillRect(ox - 1, oy - 12, 2, 24);
  ctx.fillRect(ox - 12, oy - 1, 24, 2);

  ctx.strokeStyle = 'rgba(150,170,190,0.5)';
  ctx.strokeRect(0.5, 0.5, W - 1, H - 1);

  if (view.zoom > 1) label(ctx, `${view.zoom.toFixed(1)}x`, 6, H - 8, 'rgba(200,215,230,0.9)');
  if (input.hover) label(ctx, input.hover, 6, 14, 'rgba(200,215,230,0.95)');
}

// Pale text on the pale basemap reads only with a dark halo around it.
function label(ctx, text, x, y, colour) {
  ctx.save();
  ctx.font = '11px sans-serif';
  ctx.lineJoin = 'round';
  ctx.lineWidth = 3;
  ctx.strokeStyle = 'rgba(8,18,28,0.85)';
  ctx.strokeText(text, x, y);
  ctx.fillStyle = colour;
  ctx.fillText(text, x, y);
  ctx.restore();
}

export function hoverText(s) {
  const f = Number(s.FrequencyHz);
  const freq = f >= 1e6 ? `${(f / 1e6).toFixed(3)} MHz` : `${(f / 1000).toFixed(1)} kHz`;
  return `${s.Callsign} ${s.Transmitter === true ? 'TX' : 'RX'} ${freq}`;
}
