// The video engine page: WebRTC media of a call, driven by the program through `ktEngine` and
// answering through the "ktVideo" bridge handler. This part is the frame: shared state, the bridge
// and logging functions, the worker ticker, the page's listeners and the engine object. Each topic
// (local media, peers, stage, sharing, effects, recording) adds its section below the frame and
// puts its functions on `engine`; `installEngine` publishes those of the catalogue, in its order.
(function () {
  'use strict';

  // ---- Shared constants and state ----

  const LOCAL = '__local__'; // tile key of the local camera
  const SCREEN_SUFFIX = '#screen'; // appended to a participant's key to name their screen tile

  const state = {
    generation: 0,
    iceServers: [],
    cameraHint: null,
    cameraEnabled: true,
    micEnabled: true,
    localReady: Promise.resolve(null),
    audioTrack: null,
    rawVideoTrack: null, // straight from the camera
    sendVideoTrack: null, // what the camera sender carries
    previewStream: null,
    screenTrack: null,
    slides: null,
    placeholder: null,
    screenPreviewStream: null,
    sharing: false,
    lastAudioInputs: [],
    lastOwnGumAt: 0,
  };
  const peers = new Map(); // peer id -> peer record
  const tiles = new Map(); // tile key -> tile record
  const layout = { mode: 'speaker', activeSpeaker: '' };
  const stage = document.getElementById('stage');

  // The functions of `ktEngine`, in the order the program's protocol lists them.
  const CATALOGUE = [
    'startLocalMedia', 'stopAll', 'setMicEnabled', 'setCameraEnabled', 'switchCamera', 'restartAudio',
    'createPeer', 'closePeer', 'handleSignal', 'sendControl', 'pollStats', 'tuneEncoding',
    'startScreenShare', 'stopScreenShare', 'startFrameShare', 'pushFrame', 'stopFrameShare',
    'setBackground', 'upsertTile', 'removeTile', 'clearTiles', 'setLayout', 'setControlCapture',
    'grabFrame', 'startRecording', 'stopRecording', 'setRecordingAudioMuted',
  ];
  const engine = Object.create(null);

  // Topics that react to the window's size or to the media devices add their functions here.
  const onResize = [];
  const onDeviceChange = [];

  // ---- Talking to the program ----

  // One message to the program: the body's own fields with "type" set to `type`. Without a
  // bridge (or when it throws) the message is dropped.
  function post(type, body) {
    const message = Object.assign({}, body || {});
    message.type = type;
    try {
      window.webkit.messageHandlers.ktVideo.postMessage(message);
    } catch (e) {
      // nowhere to report it
    }
  }

  function log(...values) {
    post('log', { text: values.map((v) => (v instanceof Error ? v.message : String(v))).join(' ') });
  }

  // ---- Ticking while hidden ----

  // Chromium slows a hidden page's own timers but not a worker's, so work that must go on while
  // the view is hidden or minimised ticks from a worker made from this text.
  const TICKER_WORKER = 'let timer = null;\n'
    + 'onmessage = function (event) {\n'
    + '  if (timer !== null) { clearInterval(timer); timer = null; }\n'
    + '  const ms = Number(event.data) || 0;\n'
    + '  if (ms > 0) timer = setInterval(function () { postMessage(0); }, ms);\n'
    + '};\n';

  // Calls `fn` every `intervalMs` until `stop()`. A throwing `fn` is logged and ticking goes on.
  function makeTicker(intervalMs, fn) {
    let worker = null;
    let url = null;
    let timer = null;
    let stopped = false;

    function usePlainTimer() {
      if (stopped || timer !== null) return;
      timer = setInterval(fn, intervalMs);
    }
    function dropWorker() {
      if (!worker) return;
      worker.terminate();
      worker = null;
      URL.revokeObjectURL(url);
    }

    try {
      url = URL.createObjectURL(new Blob([TICKER_WORKER], { type: 'text/javascript' }));
      worker = new Worker(url);
    } catch (e) {
      worker = null;
    }
    if (!worker) {
      if (url) URL.revokeObjectURL(url);
      usePlainTimer();
    } else {
      worker.onmessage = function () {
        try {
          fn();
        } catch (e) {
          log('ticker:', e);
        }
      };
      // A worker that cannot load reports it only later: tick from the page instead.
      worker.onerror = function () {
        dropWorker();
        usePlainTimer();
      };
      worker.postMessage(intervalMs);
    }
    return {
      stop() {
        stopped = true;
        if (worker) {
          worker.postMessage(0);
          dropWorker();
        }
        if (timer !== null) {
          clearInterval(timer);
          timer = null;
        }
      },
    };
  }

  // ---- The page's listeners ----

  window.addEventListener('resize', function () {
    for (const fn of onResize) fn();
  });
  if (navigator.mediaDevices) {
    navigator.mediaDevices.addEventListener('devicechange', function () {
      for (const fn of onDeviceChange) fn();
    });
  }

  // The pointer over the stage keeps the program's call controls awake: at most one message per
  // 400 ms.
  let lastActivityAt = -Infinity;
  document.addEventListener('mousemove', function () {
    const now = performance.now();
    if (now - lastActivityAt > 400) {
      lastActivityAt = now;
      post('activity');
    }
  });

  document.addEventListener('contextmenu', function (event) {
    event.preventDefault();
  });

  // ==== Topic sections go here: each defines engine.<function> and its own helpers. ====

  // ---- Start-up ----

  function installEngine() {
    const api = {};
    for (const name of CATALOGUE) {
      if (typeof engine[name] === 'function') api[name] = engine[name];
    }
    window.ktEngine = api;
  }

  // Tests of the frame alone load this script into a page of their own that defines this hook.
  if (typeof window.__ktEngineFrameTest === 'function') {
    window.__ktEngineFrameTest({ post, log, makeTicker, LOCAL, SCREEN_SUFFIX, state, peers, tiles, layout, stage });
  }

  installEngine();
  if (!navigator.mediaDevices) {
    post('mediaError', { message: 'This engine has no camera/microphone access (navigator.mediaDevices is missing).' });
  }
  post('ready');
})();
