// The live page of gaugebench view. Every request carries the page's
// token; the server answers nothing else.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const FRAME_INTERVAL_MS = 1000 / 30;  // asked-for frame rate; the simulator's gauges run at 18
const STATE_INTERVAL_MS = 100;

const $ = (id) => document.getElementById(id);
const canvas = $("gauge");
const context = canvas.getContext("2d");

// What the page has shown; read by the browser tests and benchmarks.
const view = {
  scale: 2,
  framesShown: 0,       // new pictures drawn
  framesAnswered: 0,    // frames the server ran, new pictures or not
  lastHash: "",
  lastFrameAt: 0,       // performance.now() when the last new picture was drawn
  changeAt: 0,          // when a control last changed
  latencies: [],        // control change to the first picture drawn after it, ms
  generation: 0,
  logSeq: 0,
  running: false,
};
window.gaugeView = view;

function url(path, params) {
  const q = new URLSearchParams(params || {});
  q.set("token", token);
  return path + "?" + q.toString();
}

async function post(path, fields) {
  const response = await fetch(url(path), {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  });
  if (response.headers.get("Content-Type") === "application/json") return response.json();
  return { ok: false, error: await response.text() };
}

// ---- frames --------------------------------------------------------------

let kick = null;           // resolves the frame loop's wait early
let picture = null;        // the ImageData frames are copied into
let changeSeq = 0;         // bumped by every control change
// The server numbers the changes it takes, and each frame says up to which
// one it shows: the first picture showing a change ends its latency.
let drawnChange = 0;       // the change the picture on the canvas shows
function wake() { if (kick) kick(); }

async function frameLoop() {
  for (;;) {
    const started = performance.now();
    const seqAtRequest = changeSeq;
    try {
      const response = await fetch(url("/frame", { scale: view.scale, last: view.lastHash }), { cache: "no-store" });
      const state = response.headers.get("X-Gauge");
      if (state === "running") view.framesAnswered++;
      canvas.classList.toggle("stopped", state !== "running");
      if (response.status === 200) {
        const width = Number(response.headers.get("X-Width"));
        const height = Number(response.headers.get("X-Height"));
        const bytes = new Uint8ClampedArray(await response.arrayBuffer());
        if (width > 0 && height > 0 && bytes.length === width * height * 4) {
          if (!picture || picture.width !== width || picture.height !== height) {
            canvas.width = width;
            canvas.height = height;
            picture = context.createImageData(width, height);
          }
          picture.data.set(bytes);  // one picture buffer for every frame: less for the collector
          context.putImageData(picture, 0, 0);
          view.lastHash = response.headers.get("X-Hash") || "";
          view.framesShown++;
          view.lastFrameAt = performance.now();
          drawnChange = Number(response.headers.get("X-Change")) || 0;
          if (view.pendingChange && drawnChange >= view.pendingChange) {
            view.latencies.push(view.lastFrameAt - view.changeAt);
            view.pendingChange = 0;
          }
        }
      } else {
        await response.arrayBuffer();
        const change = Number(response.headers.get("X-Change")) || 0;
        if (view.pendingChange && change >= view.pendingChange && response.status === 204) {
          // The change left the picture as it was.
          view.pendingChange = 0;
        }
      }
    } catch (e) {
      await new Promise((r) => setTimeout(r, 500));
    }
    const wait = FRAME_INTERVAL_MS - (performance.now() - started);
    if (wait > 0 && changeSeq === seqAtRequest) {
      await new Promise((resolve) => {
        kick = resolve;
        setTimeout(resolve, wait);
      });
      kick = null;
    }
  }
}

let fpsShown = 0, fpsRun = 0;
setInterval(() => {
  $("fps").textContent = (view.framesAnswered - fpsRun) + " frames/s, " + (view.framesShown - fpsShown) + " new pictures/s";
  fpsShown = view.framesShown;
  fpsRun = view.framesAnswered;
}, 1000);

$("scale").addEventListener("change", () => {
  view.scale = Number($("scale").value);
  view.lastHash = "";
  wake();
});

// ---- variables -----------------------------------------------------------

const controls = new Map();  // variable id -> { slider, field, dragging }

function parseValue(text) {
  const t = text.trim().toLowerCase();
  if (t === "nan" || t === "inf" || t === "+inf" || t === "-inf") return t.replace("+", "");
  if (t !== "" && /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/.test(t)) return t;
  return null;
}

async function setVariable(id, text) {
  changeSeq++;
  view.changeAt = performance.now();
  const seq = changeSeq;
  const reply = await post("/set", { id, value: text });
  taken(reply, seq);
}

// A change the server has taken: its picture is awaited, or already drawn.
function taken(reply, seq) {
  if (seq !== changeSeq || !reply || !reply.change) return wake();  // a newer change is on its way
  if (drawnChange >= reply.change) {
    view.latencies.push(view.lastFrameAt - view.changeAt);
    view.pendingChange = 0;
  } else {
    view.pendingChange = reply.change;
  }
  wake();
}

function buildControls(variables) {
  const box = $("variables");
  box.textContent = "";
  controls.clear();
  if (variables.length === 0) box.textContent = "The gauge reads no variables.";
  for (const v of variables) {
    const row = document.createElement("div");
    row.className = "variable";
    row.id = "variable-" + v.id;
    const name = document.createElement("label");
    name.className = "name";
    name.textContent = "var " + v.id;
    const slider = document.createElement("input");
    slider.type = "range";
    slider.min = v.min;
    slider.max = v.max;
    slider.step = (v.max - v.min) / 1000;
    slider.value = typeof v.value === "number" ? v.value : v.min;
    slider.className = "slider";
    const field = document.createElement("input");
    field.type = "text";
    field.className = "field";
    field.value = String(v.value);
    field.title = "any number, nan, inf or -inf; Enter sets it";
    const range = document.createElement("div");
    range.className = "range";
    range.textContent = "slider " + v.min + " to " + v.max + " (" + v.range_from + ")";
    const control = { slider, field, dragging: false };
    slider.addEventListener("input", () => {
      field.value = slider.value;
      field.classList.remove("bad");
      setVariable(v.id, slider.value);
    });
    slider.addEventListener("pointerdown", () => { control.dragging = true; });
    slider.addEventListener("pointerup", () => { control.dragging = false; });
    const commit = () => {
      const value = parseValue(field.value);
      field.classList.toggle("bad", value === null);
      if (value === null) return;
      if (!isNaN(Number(value))) slider.value = value;
      setVariable(v.id, value);
    };
    field.addEventListener("change", commit);
    field.addEventListener("keydown", (e) => { if (e.key === "Enter") commit(); });
    row.append(name, slider, field, range);
    box.append(row);
    controls.set(v.id, control);
  }
}

$("other-variable").addEventListener("submit", (e) => {
  e.preventDefault();
  const id = $("other-id").value.trim();
  const value = parseValue($("other-value").value);
  const good = /^\d{1,10}$/.test(id) && value !== null;
  $("other-id").classList.toggle("bad", !/^\d{1,10}$/.test(id));
  $("other-value").classList.toggle("bad", value === null);
  if (good) setVariable(id, value).then(pollState);
});

// ---- pointer and clicks --------------------------------------------------

function gaugePoint(event) {
  const box = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * (canvas.width / box.width) / view.scale);
  const y = Math.floor((event.clientY - box.top) * (canvas.height / box.height) / view.scale);
  return { x, y };
}

let hitBusy = false;
let hitNext = null;
async function pointAt(p) {
  if (hitBusy) { hitNext = p; return; }
  hitBusy = true;
  try {
    const response = await fetch(url("/hit", p));
    const h = await response.json();
    if (h.ok) {
      canvas.style.cursor = h.css;
      $("pointer").textContent = "(" + h.x + ", " + h.y + ")  help id " + h.help_id +
        "  cursor " + h.cursor + (h.cursor >= 0 ? " (" + h.css + ")" : "");
      $("pointer").dataset.helpId = h.help_id;
      $("pointer").dataset.cursor = h.cursor;
    }
  } catch (e) { /* the next move asks again */ }
  hitBusy = false;
  if (hitNext) { const n = hitNext; hitNext = null; pointAt(n); }
}

canvas.addEventListener("mousemove", (e) => pointAt(gaugePoint(e)));
canvas.addEventListener("click", async (e) => {
  const p = gaugePoint(e);
  changeSeq++;
  view.changeAt = performance.now();
  const seq = changeSeq;
  taken(await post("/click", p), seq);
  pollState();
});

$("restart").addEventListener("click", async () => {
  await post("/restart", {});
  view.lastHash = "";
  wake();
  pollState();
});

// ---- state ---------------------------------------------------------------

function show(value) {
  if (typeof value === "number") return String(Number(value.toPrecision(10)));
  return String(value);
}

function elementShows(e) {
  switch (e.kind) {
    case "needle": return "angle " + e.angle.toFixed(2) + " deg" + (e.shown ? "" : ", hidden");
    case "readout": return "\"" + e.text + "\"" + (e.shown ? "" : ", hidden");
    case "lamp": return e.lit ? "lit" : "dark";
    default: return (e.bitmap !== undefined ? "bitmap " + e.bitmap : "") + (e.shown ? "" : ", hidden");
  }
}

function fillList(list, items, emptyText) {
  list.textContent = "";
  if (items.length === 0) {
    const li = document.createElement("li");
    li.className = "none";
    li.textContent = emptyText;
    list.append(li);
  }
  for (const item of items) {
    const li = document.createElement("li");
    li.textContent = item;
    list.append(li);
  }
}

let lastNoticeSeq = 0;
let lastElements = "";
let lastLists = "";
function render(s) {
  $("module").textContent = s.module;
  $("title").textContent = s.gauge ? s.gauge : "gaugebench view";
  document.title = (s.gauge || "gaugebench") + " - gaugebench view";
  view.running = s.status === "running";
  document.body.dataset.status = s.status;

  $("failure").hidden = s.status === "running";
  $("failure-text").textContent = s.status === "failed" ? s.failure :
    s.status === "cannot load" ? "cannot load the module: " + s.failure : "";

  if (s.notice && s.notice_seq !== lastNoticeSeq) {
    lastNoticeSeq = s.notice_seq;
    $("notice").hidden = false;
    $("notice").textContent = s.notice;
  }

  if (s.generation !== view.generation || controls.size !== s.variables.length) {
    view.generation = s.generation;
    view.lastHash = "";
    buildControls(s.variables);
  }
  for (const v of s.variables) {
    const c = controls.get(v.id);
    if (!c || c.dragging || document.activeElement === c.field) continue;
    c.field.value = String(v.value);
  }

  const body = $("elements").querySelector("tbody");
  const elementsText = JSON.stringify(s.elements);
  if (elementsText !== lastElements) {
    lastElements = elementsText;
    body.textContent = "";
  }
  for (const e of body.childElementCount ? [] : s.elements) {
    const row = document.createElement("tr");
    row.id = "element-" + e.index;
    row.dataset.kind = e.kind;
    const cells = [e.index, e.kind, e.variable === undefined ? "" : e.variable,
      e.value === undefined ? "" : show(e.value), elementShows(e)];
    cells.forEach((text, i) => {
      const td = document.createElement("td");
      td.textContent = text;
      td.className = ["index", "kind", "variable", "value", "shows"][i];
      row.append(td);
    });
    body.append(row);
  }

  const listsText = JSON.stringify([s.violations, s.check]);
  if (listsText !== lastLists) {
    lastLists = listsText;
    fillList($("violations"), s.violations, "none so far");
    $("check-summary").textContent = s.check.summary;
    fillList($("check-problems"), s.check.problems, "");
  }

  const log = $("log");
  for (const entry of s.log) {
    const li = document.createElement("li");
    li.className = entry.kind;
    li.dataset.kind = entry.kind;
    const time = document.createElement("span");
    time.className = "time";
    time.textContent = entry.time;
    li.append(time, document.createTextNode(entry.text));
    log.append(li);
    view.logSeq = Math.max(view.logSeq, entry.seq);
  }
  while (log.children.length > 400) log.firstChild.remove();
  if (s.log.length) log.scrollTop = log.scrollHeight;
}

let stateBusy = false;
async function pollState() {
  if (stateBusy) return;
  stateBusy = true;
  try {
    const response = await fetch(url("/state", { since: view.logSeq }), { cache: "no-store" });
    if (response.ok) render(await response.json());
  } catch (e) { /* the server is gone or busy; the next poll asks again */ }
  stateBusy = false;
}

setInterval(pollState, STATE_INTERVAL_MS);
pollState();
frameLoop();
