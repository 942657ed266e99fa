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
    idleCamera: null, // canvas and track of the camera lane while no camera runs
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
    'startLocalMedia', 'stopAll', 'setMicEnabled', 'setCameraEnabled', 'switchCamera', 'startCamera', 'restartAudio',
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

  // Tiles move without animation while the page is hidden (see "unseen" in the style sheet).
  function followVisibility() {
    stage.classList.toggle('unseen', document.visibilityState === 'hidden');
  }
  document.addEventListener('visibilitychange', followVisibility);
  followVisibility();

  // ==== Topic sections go here: each defines engine.<function> and its own helpers. ====

  // ---- Local media ----

  function stopTrack(track) {
    if (!track) return;
    try {
      track.stop();
    } catch (e) {
      // already gone
    }
  }

  // A canvas keeps its pixels until the page's collector takes it, and this page makes so little
  // garbage that the collector seldom runs: a canvas that is done with gives its pixels back now.
  function releaseCanvas(canvas) {
    if (!canvas) return;
    canvas.width = 0;
    canvas.height = 0;
  }

  // A lane drawn on a canvas (the idle screen lane, the idle camera, slides): its ticker, its
  // track and its canvas's pixels end together.
  function endLane(lane) {
    if (!lane) return;
    if (lane.ticker) lane.ticker.stop();
    lane.ticker = null;
    stopTrack(lane.track);
    releaseCanvas(lane.canvas);
    lane.picture = null;
  }

  async function openMicrophone() {
    state.lastOwnGumAt = Date.now();
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
    return stream.getAudioTracks()[0];
  }

  const CAMERA_SIZE = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30, max: 30 } };

  // Chromium names a Linux camera "<card name> (vvvv:pppp)"; the program's hint carries the card
  // name alone.
  function normalizeLabel(label) {
    return String(label || '').replace(/\s*\(\s*[0-9a-f]{4}:[0-9a-f]{4}\s*\)\s*$/i, '').trim().toLowerCase();
  }

  function pickCamera(devices, hint) {
    if (!hint || !hint.label) return null;
    const want = normalizeLabel(hint.label);
    const inputs = (devices || []).filter((d) => d.kind === 'videoinput');
    for (const d of inputs) {
      if (normalizeLabel(d.label) === want) return d.deviceId;
    }
    for (const d of inputs) {
      const label = normalizeLabel(d.label);
      if (label && (label.startsWith(want) || want.startsWith(label))) return d.deviceId;
    }
    return null;
  }

  async function openCamera(hint) {
    state.lastOwnGumAt = Date.now();
    const first = await navigator.mediaDevices.getUserMedia({ video: Object.assign({}, CAMERA_SIZE) });
    let track = first.getVideoTracks()[0];
    if (!hint || !hint.label) return track;
    try {
      const devices = await navigator.mediaDevices.enumerateDevices();
      const wanted = pickCamera(devices, hint);
      const current = track.getSettings ? track.getSettings().deviceId : '';
      if (wanted && wanted !== current) {
        state.lastOwnGumAt = Date.now();
        const chosen = await navigator.mediaDevices.getUserMedia({
          video: Object.assign({ deviceId: { exact: wanted } }, CAMERA_SIZE),
        });
        stopTrack(track);
        track = chosen.getVideoTracks()[0];
      } else if (!wanted && hint.explicit) {
        const labels = devices.filter((d) => d.kind === 'videoinput').map((d) => d.label);
        log('chosen camera', '"' + hint.label + '"', 'not found among', labels.join(' | '));
      }
    } catch (e) {
      log('camera selection failed, keeping the default:', e);
    }
    return track;
  }

  function errorText(e) {
    return (e && e.name ? e.name : 'Error') + ': ' + (e && e.message ? e.message : String(e));
  }

  // The local tile shows what the camera sender carries; binding it to a tile comes with the stage.
  function rebuildPreviewStream() {
    state.previewStream = state.sendVideoTrack ? new MediaStream([state.sendVideoTrack]) : null;
    if (typeof engine.rebindTile === 'function') engine.rebindTile(LOCAL);
  }

  async function audioInputsText() {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((d) => d.kind === 'audioinput').map((d) => d.deviceId).sort().join(',');
  }

  function rememberAudioInputs() {
    return audioInputsText().then((text) => { state.lastAudioInputs = text; }, () => {});
  }

  engine.startLocalMedia = function (config) {
    const cfg = config || {};
    const g = ++state.generation;
    state.iceServers = Array.isArray(cfg.iceServers) ? cfg.iceServers : [];
    state.cameraHint = cfg.camera || null;
    state.cameraEnabled = true;
    state.micEnabled = true;
    if (cfg.background && typeof engine.setBackground === 'function') engine.setBackground(cfg.background);
    state.localReady = (async function () {
      let audio = null;
      let video = null;
      let audioError = '';
      let cameraError = '';
      // Both devices open at once: each takes hundreds of milliseconds, and the join waits for both.
      const cameraOpening = state.cameraHint
        ? openCamera(state.cameraHint).then((track) => ({ track: track }), (e) => ({ error: e }))
        : null;
      try {
        audio = await openMicrophone();
        if (!audio) audioError = 'NotFoundError: no microphone track';
      } catch (e) {
        audioError = errorText(e);
      }
      if (cameraOpening) {
        const camera = await cameraOpening;
        if (camera.error !== undefined) cameraError = errorText(camera.error);
        else video = camera.track;
      } else {
        cameraError = 'no camera';
      }
      if (state.generation !== g) {
        // A stop came in while the devices were opening.
        stopTrack(audio);
        stopTrack(video);
        return null;
      }
      state.audioTrack = audio || null;
      state.rawVideoTrack = video || null;
      state.sendVideoTrack = video && typeof engine.backgroundOutputTrack === 'function'
        ? engine.backgroundOutputTrack(video) : (video || null);
      if (typeof engine.ensureIdleLane === 'function') engine.ensureIdleLane();
      rebuildPreviewStream();
      rememberAudioInputs();
      post('localMedia', {
        gen: cfg.gen,
        audio: !!audio,
        video: !!video,
        cameraLabel: video ? video.label : '',
        audioError: audioError,
        cameraError: cameraError,
      });
      return null;
    })();
  };

  engine.stopAll = function () {
    state.generation++;
    for (const id of Array.from(peers.keys())) engine.closePeer(id);
    if (typeof engine.stopRecording === 'function') engine.stopRecording();
    if (typeof engine.backgroundStop === 'function') engine.backgroundStop();
    stopTrack(state.audioTrack);
    stopTrack(state.rawVideoTrack);
    if (state.sendVideoTrack !== state.rawVideoTrack) stopTrack(state.sendVideoTrack);
    stopTrack(state.screenTrack);
    endLane(state.slides);
    endLane(state.placeholder);
    endLane(state.idleCamera);
    if (deviceChangeTimer !== null) clearTimeout(deviceChangeTimer);
    deviceChangeTimer = null;
    state.audioTrack = null;
    state.rawVideoTrack = null;
    state.sendVideoTrack = null;
    state.screenTrack = null;
    state.slides = null;
    state.placeholder = null;
    state.idleCamera = null;
    state.previewStream = null;
    state.screenPreviewStream = null;
    state.sharing = false;
    state.localReady = Promise.resolve(null);
    // Tiles stay until the program removes them, but show none of the call's streams meanwhile.
    for (const key of tiles.keys()) bindTile(key);
    collectCallGarbage();
  };

  // Chromium frees much of a call only when the collector takes the objects that own it: above
  // all a microphone's audio processing (about 0.9 MB each: echo canceller, noise suppressor),
  // which outlives its stopped track. This page allocates so little that the collector may not
  // run for dozens of calls, and what piled up meanwhile stays in the renderer for good as free
  // but unreturned heap. A page cannot ask for a collection, but V8 starts one when a large
  // outside allocation is announced: a buffer that is never written (so never resident) does that
  // at the end of each call.
  const GC_NUDGE_BYTES = 128 * 1024 * 1024;
  function collectCallGarbage() {
    try {
      new ArrayBuffer(GC_NUDGE_BYTES);
    } catch (e) {
      // no room for it: the collector comes later
    }
  }

  engine.restartAudio = async function (enabled) {
    if (!state.audioTrack && peers.size === 0) return;
    const g = state.generation;
    try {
      const track = await openMicrophone();
      if (state.generation !== g) {
        stopTrack(track);
        return;
      }
      const on = enabled === undefined ? state.micEnabled : enabled === true;
      track.enabled = on;
      state.micEnabled = on;
      for (const p of peers.values()) {
        if (!p.audioSender) continue;
        try {
          await p.audioSender.replaceTrack(track);
        } catch (e) {
          log('audio replaceTrack:', e);
        }
      }
      const old = state.audioTrack;
      state.audioTrack = track;
      stopTrack(old);
      if (typeof engine.recorderAttachLocalAudio === 'function') engine.recorderAttachLocalAudio(track);
      rememberAudioInputs();
      log('microphone re-opened');
    } catch (e) {
      post('mediaError', { message: "Your microphone couldn't be re-opened (" + (e && e.message ? e.message : String(e)) + ').' });
    }
  };

  // Opening a device fires "devicechange" too: only changes well after our own requests count,
  // and a burst of them is one change.
  let deviceChangeTimer = null;
  onDeviceChange.push(function () {
    if (!state.audioTrack || Date.now() - state.lastOwnGumAt < 2000) return;
    if (deviceChangeTimer !== null) clearTimeout(deviceChangeTimer);
    deviceChangeTimer = setTimeout(async function () {
      deviceChangeTimer = null;
      try {
        const text = await audioInputsText();
        if (text === state.lastAudioInputs) return;
        log('audio inputs changed — re-opening the microphone');
        await engine.restartAudio();
      } catch (e) {
        // the next change tries again
      }
    }, 600);
  });

  // A newly opened camera becomes what is previewed and sent on every connection's camera lane.
  async function useCameraTrack(track) {
    state.rawVideoTrack = track;
    const send = typeof engine.backgroundOutputTrack === 'function' ? engine.backgroundOutputTrack(track) : track;
    send.enabled = state.cameraEnabled;
    state.sendVideoTrack = send;
    for (const p of peers.values()) {
      if (!p.cameraSender) continue;
      try {
        await p.cameraSender.replaceTrack(send);
        // Another camera may capture another size: the lane's scale follows it.
        await tuneSender(p.cameraSender, false);
      } catch (e) {
        log('camera replaceTrack:', e);
      }
    }
    rebuildPreviewStream();
  }

  // ---- Camera opened late ----

  // A call joined with the camera off opens no camera; turning it on opens it now, and every
  // connection's camera lane (which carried a still black track) gets it without renegotiating.
  engine.startCamera = async function (hint, gen) {
    if (state.rawVideoTrack) return;
    const g = state.generation;
    let track = null;
    try {
      track = await openCamera(hint || null);
    } catch (e) {
      post('cameraStarted', { gen: gen, ok: false, error: errorText(e) });
      return;
    }
    if (state.generation !== g || state.rawVideoTrack) {
      stopTrack(track);
      return;
    }
    state.cameraHint = hint || null;
    await useCameraTrack(track);
    post('cameraStarted', { gen: gen, ok: true, cameraLabel: track.label });
  };

  // ---- Camera switch ----

  engine.switchCamera = async function (hint) {
    state.cameraHint = hint || null;
    if (!state.rawVideoTrack || !hint) {
      post('cameraSwitch', { ok: false });
      return;
    }
    const g = state.generation;
    try {
      const track = await openCamera(hint);
      if (state.generation !== g) {
        stopTrack(track);
        return;
      }
      const oldRaw = state.rawVideoTrack;
      const oldSend = state.sendVideoTrack;
      if (typeof engine.backgroundStop === 'function') engine.backgroundStop();
      await useCameraTrack(track);
      stopTrack(oldRaw);
      if (oldSend && oldSend !== oldRaw) stopTrack(oldSend);
      post('cameraSwitch', { ok: true, label: track.label });
    } catch (e) {
      log('camera switch failed:', e);
      post('cameraSwitch', { ok: false });
    }
  };

  engine.setMicEnabled = function (on) {
    state.micEnabled = !!on;
    if (state.audioTrack) state.audioTrack.enabled = !!on;
  };

  engine.setCameraEnabled = function (on) {
    state.cameraEnabled = !!on;
    if (state.rawVideoTrack) state.rawVideoTrack.enabled = !!on;
    if (state.sendVideoTrack) state.sendVideoTrack.enabled = !!on;
  };

  // ---- The idle screen lane ----

  // Every connection carries a screen lane from the start so that a share never renegotiates;
  // while nothing is shared it sends black from a small disabled track.
  function ensureIdleLane() {
    if (state.placeholder) return state.placeholder.track;
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 180;
    const context = canvas.getContext('2d');
    const paint = function () {
      context.fillStyle = '#000';
      context.fillRect(0, 0, canvas.width, canvas.height);
    };
    paint();
    const track = canvas.captureStream(1).getVideoTracks()[0];
    track.enabled = false;
    state.placeholder = { canvas: canvas, context: context, track: track, ticker: makeTicker(1000, paint) };
    return track;
  }
  engine.ensureIdleLane = ensureIdleLane;

  // The camera lane's track while no camera runs: black and disabled, one for every connection.
  function idleCameraTrack() {
    if (state.idleCamera) return state.idleCamera.track;
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 180;
    const context = canvas.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, canvas.width, canvas.height);
    const track = canvas.captureStream(1).getVideoTracks()[0];
    track.enabled = false;
    state.idleCamera = { canvas: canvas, track: track };
    return track;
  }

  // ---- The peer mesh ----

  // The screen lane's current track: a running share, else slides, else the idle black lane.
  function screenLaneTrack() {
    if (state.screenTrack) return state.screenTrack;
    if (state.slides && state.slides.track) return state.slides.track;
    if (state.placeholder && state.placeholder.track) return state.placeholder.track;
    return null;
  }

  // Peers tell the screen lane from the camera by the stream id in the SDP alone.
  function mungeMsid(p, sdp) {
    let text = String(sdp || '');
    if (p.localStreamId) text = text.split(p.localStreamId).join('local');
    if (p.screenStreamId) text = text.split(p.screenStreamId).join('screen');
    return text;
  }

  function wireChannel(p, channel) {
    p.dc = channel;
    channel.onopen = function () { post('channel', { peer: p.id, open: true }); };
    channel.onclose = function () { post('channel', { peer: p.id, open: false }); };
    channel.onmessage = function (event) {
      if (typeof event.data !== 'string') return;
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (msg && typeof msg === 'object' && !Array.isArray(msg)) post('control', { peer: p.id, msg: msg });
    };
    if (channel.readyState === 'open') post('channel', { peer: p.id, open: true });
  }

  // libvpx's VP8 encoder splits a picture of more than 640 × 480 pixels over threads that wait for
  // each other by spinning; on a busy machine that took most of a call's CPU and the encoder
  // fell to a few frames a second. The camera lane sends at most that many pixels, scaled down by
  // a whole factor (a cheap scaler) from what the camera captures; the capture itself, the own
  // tile and the recording keep the camera's full size.
  const CAMERA_SEND_PIXELS = 640 * 480;

  function cameraScaleDown(track) {
    let size = track && track.getSettings ? track.getSettings() : {};
    // A composed track (the background effect) may not say its size: its source does.
    if (!(size.width > 0 && size.height > 0) && state.rawVideoTrack) size = state.rawVideoTrack.getSettings();
    const pixels = (size.width || 0) * (size.height || 0);
    return pixels > CAMERA_SEND_PIXELS ? Math.ceil(Math.sqrt(pixels / CAMERA_SEND_PIXELS)) : 1;
  }

  async function tuneSender(sender, screen) {
    if (!sender) return;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) return;
      if (screen) {
        params.degradationPreference = 'maintain-resolution';
        for (const e of params.encodings) {
          e.active = true;
          e.maxBitrate = 3000000;
          e.priority = 'high';
          e.networkPriority = 'high';
          e.maxFramerate = 15;
        }
      } else {
        const sharing = state.sharing;
        params.degradationPreference = sharing ? 'balanced' : 'maintain-framerate';
        for (const e of params.encodings) {
          e.active = true;
          e.maxBitrate = sharing ? 400000 : 1500000;
          e.priority = sharing ? 'low' : 'medium';
          e.networkPriority = sharing ? 'low' : 'medium';
          delete e.maxFramerate;
          e.scaleResolutionDownBy = cameraScaleDown(sender.track);
        }
      }
      await sender.setParameters(params);
    } catch (e) {
      // the browser's defaults stay
    }
  }

  function tunePeer(p) {
    tuneSender(p.screenSender, true);
    tuneSender(p.cameraSender, false);
  }

  engine.tuneEncoding = function (sharing) {
    state.sharing = !!sharing;
    for (const p of peers.values()) tunePeer(p);
  };

  function rebind(key) {
    if (typeof engine.rebindTile === 'function') engine.rebindTile(key);
  }

  function onRemoteTrack(p, event) {
    if (p.closed) return;
    const track = event.track;
    if (track.kind === 'audio') {
      p.audioTrack = track;
      if (!p.audioEl) {
        p.audioEl = document.createElement('audio');
        p.audioEl.autoplay = true;
        p.audioEl.style.display = 'none';
        document.body.appendChild(p.audioEl);
      }
      p.audioEl.srcObject = new MediaStream([track]);
      const playing = p.audioEl.play();
      if (playing && playing.catch) playing.catch(function () {});
      if (typeof engine.recorderAttachPeerAudio === 'function') engine.recorderAttachPeerAudio(p.id, track);
      return;
    }
    const stream = event.streams && event.streams[0];
    if (stream && stream.id === 'screen') {
      p.screenStream = new MediaStream([track]);
      rebind(p.id + SCREEN_SUFFIX);
      post('remoteTrack', { peer: p.id, lane: 'screen' });
    } else {
      p.cameraStream = new MediaStream([track]);
      rebind(p.id);
      post('remoteTrack', { peer: p.id, lane: 'camera' });
    }
  }

  engine.createPeer = function (id, offer, sharing) {
    if (peers.has(id)) return;
    state.sharing = !!sharing;
    const p = {
      id: id, pc: null, dc: null, audioSender: null, cameraSender: null, screenSender: null,
      localStreamId: '', screenStreamId: '', pending: [], remoteDescSet: false,
      cameraStream: null, screenStream: null, audioTrack: null, audioEl: null, closed: false, chain: null,
    };
    peers.set(id, p);
    p.chain = (async function () {
      try {
        await state.localReady;
        if (p.closed) return;
        const pc = new RTCPeerConnection({ iceServers: state.iceServers, sdpSemantics: 'unified-plan' });
        p.pc = pc;
        const localStream = new MediaStream();
        const screenStream = new MediaStream();
        p.localStreamId = localStream.id;
        p.screenStreamId = screenStream.id;
        if (state.audioTrack) p.audioSender = pc.addTrack(state.audioTrack, localStream);
        // Without a camera the camera lane still goes first with a still black track: the other
        // side matches lanes by their order, and a missing one would put its screen share where
        // this side expects its camera.
        p.cameraSender = pc.addTrack(state.sendVideoTrack || idleCameraTrack(), localStream);
        const lane = screenLaneTrack();
        if (lane) p.screenSender = pc.addTrack(lane, screenStream);
        else p.screenSender = pc.addTransceiver('video', { direction: 'sendrecv', streams: [screenStream] }).sender;
        tunePeer(p);
        pc.onicecandidate = function (event) {
          if (p.closed || !event.candidate) return;
          const c = event.candidate;
          post('signal', {
            peer: id,
            data: { type: 'candidate', candidate: c.candidate, sdpMid: c.sdpMid || '0', sdpMLineIndex: c.sdpMLineIndex || 0 },
          });
        };
        pc.oniceconnectionstatechange = function () {
          if (p.closed) return;
          post('ice', { peer: id, state: pc.iceConnectionState });
          if (pc.iceConnectionState === 'connected') tunePeer(p);
        };
        pc.ontrack = function (event) { onRemoteTrack(p, event); };
        pc.ondatachannel = function (event) {
          if (event.channel.label === 'control') wireChannel(p, event.channel);
        };
        if (offer) {
          wireChannel(p, pc.createDataChannel('control', { ordered: true }));
          const description = await pc.createOffer();
          await pc.setLocalDescription(description);
          if (p.closed) return;
          post('signal', { peer: id, data: { type: 'offer', sdp: mungeMsid(p, description.sdp) } });
          log('sent offer to', id);
        }
      } catch (e) {
        log('createPeer', id, 'failed:', e);
      }
    })();
  };

  async function drainCandidates(p) {
    p.remoteDescSet = true;
    const held = p.pending;
    p.pending = [];
    for (const c of held) {
      try {
        await p.pc.addIceCandidate(c);
      } catch (e) {
        log('addIceCandidate error for', p.id, e);
      }
    }
  }

  engine.handleSignal = function (id, data) {
    const p = peers.get(id);
    if (!p) {
      log('signal for unknown peer', id);
      return;
    }
    const d = data || {};
    p.chain = p.chain.then(async function () {
      if (p.closed || !p.pc) return;
      try {
        if (d.type === 'offer') {
          await p.pc.setRemoteDescription({ type: 'offer', sdp: d.sdp });
          await drainCandidates(p);
          const answer = await p.pc.createAnswer();
          await p.pc.setLocalDescription(answer);
          if (p.closed) return;
          post('signal', { peer: id, data: { type: 'answer', sdp: mungeMsid(p, answer.sdp) } });
          log('sent answer to', id);
        } else if (d.type === 'answer') {
          await p.pc.setRemoteDescription({ type: 'answer', sdp: d.sdp });
          await drainCandidates(p);
        } else if (d.type === 'candidate') {
          const c = { candidate: d.candidate, sdpMid: d.sdpMid, sdpMLineIndex: d.sdpMLineIndex };
          if (p.remoteDescSet) {
            try {
              await p.pc.addIceCandidate(c);
            } catch (e) {
              log('addIceCandidate error for', id, e);
            }
          } else {
            p.pending.push(c);
          }
        }
      } catch (e) {
        log('signal', d.type, 'from', id, 'failed:', e);
      }
    });
  };

  engine.closePeer = function (id) {
    const p = peers.get(id);
    if (!p) return;
    p.closed = true;
    try {
      if (p.dc) p.dc.close();
    } catch (e) {
      // closing anyway
    }
    try {
      if (p.pc) p.pc.close();
    } catch (e) {
      // closing anyway
    }
    if (p.audioEl) {
      p.audioEl.srcObject = null;
      p.audioEl.remove();
      p.audioEl = null;
    }
    if (typeof engine.recorderDetachPeerAudio === 'function') engine.recorderDetachPeerAudio(id);
    // The peer's media ends with its connection, not whenever the collector comes by.
    for (const stream of [p.cameraStream, p.screenStream]) {
      if (stream) stream.getTracks().forEach(stopTrack);
    }
    stopTrack(p.audioTrack);
    p.cameraStream = null;
    p.screenStream = null;
    p.audioTrack = null;
    p.pending = [];
    peers.delete(id);
  };

  engine.sendControl = function (id, message) {
    const p = peers.get(id);
    if (!p || !p.dc || p.dc.readyState !== 'open') return;
    try {
      p.dc.send(JSON.stringify(message));
    } catch (e) {
      log('sendControl', id, 'failed:', e);
    }
  };

  function levelFromStats(report) {
    let inbound = null;
    let track = null;
    report.forEach(function (s) {
      if (inbound === null && s.type === 'inbound-rtp' && s.kind === 'audio' && typeof s.audioLevel === 'number') inbound = s.audioLevel;
      if (track === null && s.type === 'track' && s.kind === 'audio' && s.remoteSource && typeof s.audioLevel === 'number') track = s.audioLevel;
    });
    if (inbound !== null) return inbound;
    if (track !== null) return track;
    return -1;
  }

  engine.pollStats = async function () {
    const levels = {};
    const reads = [];
    for (const p of peers.values()) {
      if (!p.pc || p.closed) continue;
      reads.push(p.pc.getStats().then(function (report) { levels[p.id] = levelFromStats(report); }, function () {}));
    }
    await Promise.all(reads);
    post('levels', { levels: levels });
  };


  // ---- The stage: tiles, layout and avatars ----

  const PAD = 8;
  const STRIP_HEIGHT = 104;
  // Our own constant icons (never text from a peer or the service).
  const SCREEN_ICON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"><rect x="2" y="4" width="20" height="13" rx="2"/><path d="M8 21h8M12 17v4"/></svg>';
  const MUTED_ICON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4"><path d="M9 9v3a3 3 0 0 0 5.1 2.1M15 9.3V5a3 3 0 0 0-5.9-.7"/><path d="M19 11a7 7 0 0 1-1.2 3.9M5 11a7 7 0 0 0 11 5.7M12 18v3M3 3l18 18"/></svg>';

  function initialsFromName(name) {
    const text = String(name || '');
    if (!text) return '';
    const digits = text.replace(/\D/g, '');
    if (digits.length >= 7) {
      if (digits.length === 11 && digits[0] === '1') return digits.slice(1, 4);
      if (digits.length >= 10) return digits.slice(0, 3);
      return '?';
    }
    const rest = text.replace(/^@/, '');
    const parts = rest.split(' ');
    if (parts.length >= 2 && parts[0] && parts[1]) return (parts[0][0] + parts[1][0]).toUpperCase();
    return rest ? rest[0].toUpperCase() : '?';
  }

  function macStringHash(text) {
    const s = String(text || '');
    const M = 0xFFFFFFFFFFFFFFFFn;
    let r = BigInt(s.length);
    const full = s.length - (s.length % 4);
    let i = 0;
    for (; i < full; i += 4) {
      r = (r * 67503105n + BigInt(s.charCodeAt(i)) * 16974593n + BigInt(s.charCodeAt(i + 1)) * 66049n
        + BigInt(s.charCodeAt(i + 2)) * 257n + BigInt(s.charCodeAt(i + 3))) & M;
    }
    for (; i < s.length; i++) r = (r * 257n + BigInt(s.charCodeAt(i))) & M;
    return (r + ((r << BigInt(s.length % 32)) & M)) & M;
  }

  function colorForInitials(initials) {
    const h = Number(macStringHash(initials) % 360n) / 360;
    const v = 0.7;
    const i = Math.floor(6 * h);
    const f = 6 * h - i;
    const p = v * 0.5;
    const q = v * (1 - 0.5 * f);
    const t = v * (1 - 0.5 * (1 - f));
    const rgb = [[v, t, p], [q, v, p], [p, v, t], [p, q, v], [t, p, v], [v, p, q]][i % 6];
    return 'rgb(' + rgb.map((c) => Math.round(255 * c)).join(',') + ')';
  }

  // Colours come from the program; anything else is replaced by our own.
  function safeColor(color, initials) {
    const c = String(color || '');
    if (/^(#[0-9a-f]{3,8}|rgba?\([0-9.,\s%]+\)|hsla?\([0-9.,\s%deg]+\))$/i.test(c)) return c;
    return colorForInitials(initials);
  }

  function drawAvatar(context, name, cx, cy, d, initials, color) {
    const text = initials || initialsFromName(name) || '?';
    context.save();
    context.beginPath();
    context.arc(cx, cy, d / 2, 0, 2 * Math.PI);
    context.fillStyle = safeColor(color, text);
    context.fill();
    context.fillStyle = '#fff';
    context.font = 'bold ' + Math.round(d * (text.length >= 3 ? 0.30 : 0.38)) + 'px system-ui, sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    context.fillText(text, cx, cy);
    context.restore();
  }

  function streamForKey(key) {
    if (key === LOCAL) return state.previewStream;
    if (key === LOCAL + SCREEN_SUFFIX) return state.screenPreviewStream;
    if (key.endsWith(SCREEN_SUFFIX)) {
      const p = peers.get(key.slice(0, -SCREEN_SUFFIX.length));
      return p ? p.screenStream : null;
    }
    const p = peers.get(key);
    return p ? p.cameraStream : null;
  }

  function bindTile(key) {
    const t = tiles.get(key);
    if (!t) return;
    const stream = t.props.paused ? null : streamForKey(key);
    if (t.video.srcObject === stream) return;
    t.video.srcObject = stream || null;
    if (stream) {
      const playing = t.video.play();
      if (playing && playing.catch) playing.catch(function () {});
    }
  }
  engine.rebindTile = bindTile;

  function child(parent, tag, className) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    parent.appendChild(el);
    return el;
  }

  // Chromium keeps every video element it has made until the page next draws a frame (its own
  // visibility tracking holds on to it), and a hidden page draws none: tiles made afresh for each
  // participant of each call would pile up for as long as the page stays hidden. A removed tile
  // is emptied and kept to become the next one; never more are kept than a full call shows.
  const spareTiles = [];
  const SPARE_TILES = 16;

  function buildTile() {
    const el = document.createElement('div');
    el.className = 'tile';
    const video = child(el, 'video');
    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    const still = child(el, 'img', 'still');
    const placeholder = child(el, 'div', 'placeholder');
    placeholder.innerHTML = SCREEN_ICON;
    child(placeholder, 'span').textContent = 'Screen share';
    const avatar = child(el, 'div', 'avatar');
    const canvas = child(avatar, 'canvas');
    const label = child(el, 'div', 'label');
    const name = child(label, 'span', 'name');
    const mute = child(label, 'span', 'mute');
    mute.innerHTML = MUTED_ICON;
    const paused = child(el, 'div', 'paused-label');
    paused.textContent = 'Preview paused';
    paused.title = 'Your screen is being shared live. Its preview here is held still so the share does not show itself over and over.';
    const button = child(el, 'button', 'ctl');
    button.type = 'button';
    child(el, 'div', 'ring');
    const t = { key: '', el, video, still, avatar, canvas, name, button, props: {}, capture: null, avatarKey: null, avatarChars: 0 };
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      post('tileAction', { key: t.key, action: 'requestControl' });
    });
    if (typeof engine.attachControlCapture === 'function') engine.attachControlCapture(t);
    return t;
  }

  function makeTile(key) {
    const t = spareTiles.pop() || buildTile();
    t.key = key;
    stage.appendChild(t.el);
    return t;
  }

  // Takes a tile off the stage with nothing of its call left in it: no stream, picture, pixels,
  // text or state.
  function retireTile(t) {
    t.video.srcObject = null;
    t.still.removeAttribute('src');
    releaseCanvas(t.canvas);
    t.el.remove();
    t.el.className = 'tile';
    for (const el of [t.el, t.avatar, t.canvas]) el.removeAttribute('style');
    t.avatar.removeAttribute('aria-label');
    t.name.textContent = '';
    t.button.textContent = '';
    t.button.disabled = false;
    t.button.classList.remove('shown');
    t.key = '';
    t.props = {};
    t.capture = null;
    t.avatarKey = null;
    t.avatarChars = 0;
    t.avatarInitials = '';
    t.avatarColor = '';
    if (spareTiles.length < SPARE_TILES) spareTiles.push(t);
  }

  function paintAvatar(t) {
    const d = parseFloat(t.avatar.style.width) || 0;
    const ratio = window.devicePixelRatio || 1;
    t.canvas.width = Math.max(1, Math.round(d * ratio));
    t.canvas.height = Math.max(1, Math.round(d * ratio));
    t.canvas.style.width = d + 'px';
    t.canvas.style.height = d + 'px';
    const context = t.canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, d, d);
    if (d > 0) drawAvatar(context, '', d / 2, d / 2, d, t.avatarInitials, t.avatarColor);
  }

  engine.upsertTile = function (key, properties) {
    let t = tiles.get(key);
    if (!t) {
      t = makeTile(key);
      tiles.set(key, t);
    }
    const props = Object.assign(t.props, properties || {});
    t.name.textContent = props.name ? String(props.name) : '';
    const videoActive = key.endsWith(SCREEN_SUFFIX) || props.videoActive !== false;
    const speaking = !!props.speaking && !t.capture;
    t.el.classList.toggle('no-video', !videoActive);
    t.el.classList.toggle('muted', !!props.muted);
    t.el.classList.toggle('connected', !!props.connected);
    t.el.classList.toggle('speaking', speaking);
    t.el.classList.toggle('paused', !!props.paused);
    // Only our own stills: a data URL of an image.
    const image = typeof props.pausedImage === 'string' && props.pausedImage.startsWith('data:image/') ? props.pausedImage : '';
    t.el.classList.toggle('no-still', !!props.paused && !image);
    if (image) {
      if (t.still.getAttribute('src') !== image) t.still.src = image;
    } else {
      t.still.removeAttribute('src');
    }
    const avatarName = props.avatarName || props.name || '';
    const avatarKey = avatarName + '|' + (props.initials || '') + '|' + (props.avatarColor || '');
    if (avatarKey !== t.avatarKey) {
      t.avatarKey = avatarKey;
      t.avatarInitials = String(props.initials || initialsFromName(avatarName) || '?');
      t.avatarColor = safeColor(props.avatarColor, t.avatarInitials);
      t.avatarChars = t.avatarInitials.length;
      t.avatar.setAttribute('aria-label', t.avatarInitials);
      paintAvatar(t);
    }
    const control = props.requestControl;
    if (control && control.title) {
      t.button.textContent = String(control.title);
      t.button.disabled = control.enabled === false;
      t.button.classList.add('shown');
    } else {
      t.button.classList.remove('shown');
    }
    bindTile(key);
    layoutTiles();
  };

  engine.removeTile = function (key) {
    const t = tiles.get(key);
    if (!t) return;
    tiles.delete(key);
    retireTile(t);
    layoutTiles();
  };

  engine.clearTiles = function () {
    for (const key of Array.from(tiles.keys())) engine.removeTile(key);
  };

  engine.setLayout = function (mode, activeSpeaker) {
    layout.mode = mode === 'grid' ? 'grid' : 'speaker';
    layout.activeSpeaker = activeSpeaker || '';
    layoutTiles();
  };

  function byCodeUnits(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }

  function remoteTileKeys() {
    return Array.from(tiles.keys()).filter((k) => k !== LOCAL).sort(byCodeUnits);
  }

  function pinnedScreenKey() {
    const keys = Array.from(tiles.keys()).sort(byCodeUnits);
    for (const k of keys) {
      if (k.endsWith(SCREEN_SUFFIX) && !k.startsWith(LOCAL)) return k;
    }
    return tiles.has(LOCAL + SCREEN_SUFFIX) ? LOCAL + SCREEN_SUFFIX : null;
  }

  function place(t, x, y, w, h) {
    t.el.style.left = Math.round(x) + 'px';
    t.el.style.top = Math.round(y) + 'px';
    t.el.style.width = Math.max(0, Math.round(w)) + 'px';
    t.el.style.height = Math.max(0, Math.round(h)) + 'px';
    const exact = 0.44 * Math.min(w, h);
    const d = Math.max(0, Math.round(exact));
    if (parseFloat(t.avatar.style.width) !== d) {
      t.avatar.style.width = d + 'px';
      t.avatar.style.height = d + 'px';
      t.avatar.style.fontSize = Math.round(exact * (t.avatarChars >= 3 ? 0.30 : 0.38)) + 'px';
      paintAvatar(t);
    }
  }

  function layoutTiles() {
    const W = stage.clientWidth;
    const H = stage.clientHeight;
    const remote = remoteTileKeys();
    if (layout.mode === 'speaker' && remote.length > 0) {
      let main = pinnedScreenKey();
      if (!main) main = tiles.has(layout.activeSpeaker) ? layout.activeSpeaker : remote[0];
      const strip = [];
      if (tiles.has(LOCAL)) strip.push(LOCAL);
      for (const k of remote) if (k !== main) strip.push(k);
      const n = strip.length;
      const stripHeight = n > 0 ? STRIP_HEIGHT : 0;
      let tileWidth = stripHeight * 16 / 9;
      let total = n * tileWidth + (n - 1) * PAD;
      if (n > 0 && total > W - 2 * PAD) {
        tileWidth = (W - 2 * PAD - (n - 1) * PAD) / n;
        total = W - 2 * PAD;
      }
      let x = (W - total) / 2;
      for (const k of strip) {
        place(tiles.get(k), x, H - PAD - stripHeight, tileWidth, stripHeight);
        x += tileWidth + PAD;
      }
      place(tiles.get(main), PAD, PAD, W - 2 * PAD, H - PAD - (n > 0 ? PAD + stripHeight + PAD : PAD));
      return;
    }
    const order = [];
    if (tiles.has(LOCAL)) order.push(LOCAL);
    for (const k of remote) order.push(k);
    const n = order.length;
    if (n === 0) return;
    const cols = Math.ceil(Math.sqrt(n));
    const rows = Math.ceil(n / cols);
    const cw = (W - PAD * (cols + 1)) / cols;
    const ch = (H - PAD * (rows + 1)) / rows;
    order.forEach(function (k, i) {
      const row = Math.floor(i / cols);
      const col = i % cols;
      place(tiles.get(k), PAD + col * (cw + PAD), PAD + row * (ch + PAD), cw, ch);
    });
  }
  onResize.push(layoutTiles);

  // ---- Sharing: the screen lane ----

  // Puts `track` on every peer's screen sender, one after the other, then shows it on the local
  // screen tile while something is shared.
  async function setScreenLane(track) {
    for (const p of Array.from(peers.values())) {
      if (!p.screenSender) continue;
      try {
        await p.screenSender.replaceTrack(track || null);
      } catch (e) {
        log('screen replaceTrack:', e);
      }
    }
    const shared = state.screenTrack || (state.slides && state.slides.track);
    state.screenPreviewStream = shared ? new MediaStream([shared]) : null;
    rebind(LOCAL + SCREEN_SUFFIX);
  }

  engine.startScreenShare = async function () {
    let stream = null;
    try {
      if (navigator.mediaDevices && typeof navigator.mediaDevices.getDisplayMedia === 'function') {
        stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 15, max: 30 } }, audio: false });
      } else {
        stream = await navigator.mediaDevices.getUserMedia({
          audio: false,
          video: { mandatory: { chromeMediaSource: 'desktop', maxFrameRate: 30 } },
        });
      }
    } catch (e) {
      const name = e && e.name;
      if (name === 'NotAllowedError' || name === 'AbortError') {
        post('screenShare', { ok: false, error: 'Screen sharing was cancelled.' });
      } else {
        post('screenShare', { ok: false, error: 'Screen sharing failed: ' + (e && e.message ? e.message : String(e)) });
      }
      return;
    }
    const track = stream && stream.getVideoTracks()[0];
    if (!track) {
      post('screenShare', { ok: false, error: 'Nothing to share.' });
      return;
    }
    try {
      if ('contentHint' in track) track.contentHint = 'detail';
    } catch (e) {
      // not supported
    }
    state.screenTrack = track;
    track.onended = function () {
      if (state.screenTrack === track) post('screenShareEnded', {});
    };
    await setScreenLane(track);
    const settings = track.getSettings ? track.getSettings() : {};
    post('screenShare', {
      ok: true,
      displaySurface: settings.displaySurface || '',
      width: settings.width || 0,
      height: settings.height || 0,
      label: track.label,
    });
  };

  engine.stopScreenShare = function () {
    const track = state.screenTrack;
    state.screenTrack = null;
    if (track) {
      track.onended = null;
      stopTrack(track);
    }
    return setScreenLane(screenLaneTrack() || ensureIdleLane());
  };

  // ---- Sharing: slides ----

  const SLIDE_W = 1920;
  const SLIDE_H = 1080;

  function drawSlide(slides) {
    const c = slides.context;
    c.fillStyle = '#000';
    c.fillRect(0, 0, SLIDE_W, SLIDE_H);
    const picture = slides.picture;
    if (!picture || !picture.width || !picture.height) return;
    const scale = Math.min(SLIDE_W / picture.width, SLIDE_H / picture.height);
    const w = picture.width * scale;
    const h = picture.height * scale;
    c.drawImage(picture, (SLIDE_W - w) / 2, (SLIDE_H - h) / 2, w, h);
  }

  engine.startFrameShare = function () {
    if (state.slides) return;
    const canvas = document.createElement('canvas');
    canvas.width = SLIDE_W;
    canvas.height = SLIDE_H;
    const slides = { canvas: canvas, context: canvas.getContext('2d'), track: null, picture: null, ticker: null };
    drawSlide(slides);
    slides.track = canvas.captureStream(15).getVideoTracks()[0];
    try {
      if ('contentHint' in slides.track) slides.track.contentHint = 'detail';
    } catch (e) {
      // not supported
    }
    // A steady stream lets the encoder send key frames to peers who join late.
    slides.ticker = makeTicker(500, function () { drawSlide(slides); });
    state.slides = slides;
    setScreenLane(slides.track);
  };

  engine.pushFrame = function (dataUrl) {
    const slides = state.slides;
    if (!slides || typeof dataUrl !== 'string' || !dataUrl.startsWith('data:image/')) return;
    const image = new Image();
    image.onload = function () {
      if (state.slides !== slides) return;
      slides.picture = image;
      drawSlide(slides);
      slides.pushed = (slides.pushed || 0) + 1;
    };
    image.src = dataUrl;
  };

  engine.stopFrameShare = async function () {
    const slides = state.slides;
    if (!slides) return;
    state.slides = null;
    if (slides.ticker) slides.ticker.stop();
    slides.ticker = null;
    await setScreenLane(screenLaneTrack() || ensureIdleLane());
    endLane(slides);
  };

  // ---- Remote control: capturing input over a controlled peer's screen tile ----

  const WIRE_KEYS = {
    KeyA: 0x00, KeyS: 0x01, KeyD: 0x02, KeyF: 0x03, KeyH: 0x04, KeyG: 0x05, KeyZ: 0x06, KeyX: 0x07,
    KeyC: 0x08, KeyV: 0x09, KeyB: 0x0B, KeyQ: 0x0C, KeyW: 0x0D, KeyE: 0x0E, KeyR: 0x0F, KeyY: 0x10,
    KeyT: 0x11, KeyO: 0x1F, KeyU: 0x20, KeyI: 0x22, KeyP: 0x23, KeyL: 0x25, KeyJ: 0x26, KeyK: 0x28,
    KeyN: 0x2D, KeyM: 0x2E,
    Digit1: 0x12, Digit2: 0x13, Digit3: 0x14, Digit4: 0x15, Digit6: 0x16, Digit5: 0x17, Digit9: 0x19,
    Digit7: 0x1A, Digit8: 0x1C, Digit0: 0x1D,
    IntlBackslash: 0x0A, Equal: 0x18, Minus: 0x1B, BracketRight: 0x1E, BracketLeft: 0x21, Quote: 0x27,
    Semicolon: 0x29, Backslash: 0x2A, Comma: 0x2B, Slash: 0x2C, Period: 0x2F, Backquote: 0x32,
    Enter: 0x24, Tab: 0x30, Space: 0x31, Backspace: 0x33, Escape: 0x35, Insert: 0x72, Home: 0x73,
    PageUp: 0x74, Delete: 0x75, End: 0x77, PageDown: 0x79, ArrowLeft: 0x7B, ArrowRight: 0x7C,
    ArrowDown: 0x7D, ArrowUp: 0x7E,
    F1: 0x7A, F2: 0x78, F3: 0x63, F4: 0x76, F5: 0x60, F6: 0x61, F7: 0x62, F8: 0x64, F9: 0x65, F10: 0x6D,
    F11: 0x67, F12: 0x6F, F13: 0x69, F14: 0x6B, F15: 0x71,
    NumLock: 0x47, NumpadDecimal: 0x41, NumpadMultiply: 0x43, NumpadAdd: 0x45, NumpadDivide: 0x4B,
    NumpadEnter: 0x4C, NumpadSubtract: 0x4E, NumpadEqual: 0x51, Numpad0: 0x52, Numpad1: 0x53,
    Numpad2: 0x54, Numpad3: 0x55, Numpad4: 0x56, Numpad5: 0x57, Numpad6: 0x58, Numpad7: 0x59,
    Numpad8: 0x5B, Numpad9: 0x5C,
  };
  const MODIFIER_CODES = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
    'MetaLeft', 'MetaRight', 'CapsLock', 'OSLeft', 'OSRight']);

  function modifierFlags(event) {
    let f = 0;
    if (event.shiftKey) f |= 0x00020000;
    if (event.ctrlKey) f |= 0x00100000;
    if (event.altKey) f |= 0x00080000;
    if (event.metaKey) f |= 0x00040000;
    if (event.getModifierState && event.getModifierState('CapsLock')) f |= 0x00010000;
    return f;
  }

  function capturePoint(t, event) {
    const r = t.el.getBoundingClientRect();
    const aspect = t.capture.aspect;
    const own = r.height > 0 ? r.width / r.height : 1;
    let cw = r.width;
    let ch = r.height;
    if (aspect > own) ch = r.width / aspect;
    else cw = r.height * aspect;
    const left = r.left + (r.width - cw) / 2;
    const top = r.top + (r.height - ch) / 2;
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return {
      x: cw > 0 ? clamp((event.clientX - left) / cw) : 0,
      y: ch > 0 ? clamp((event.clientY - top) / ch) : 0,
    };
  }

  function wireButton(button) {
    return button === 2 ? 1 : button === 1 ? 2 : 0;
  }

  engine.attachControlCapture = function (t) {
    t.el.addEventListener('mousemove', function (event) {
      if (!t.capture) return;
      const p = capturePoint(t, event);
      const dragging = event.buttons !== 0;
      const b = dragging ? ((event.buttons & 2) ? 1 : (event.buttons & 4) ? 2 : 0) : 0;
      post('controlInput', { t: 'm', x: p.x, y: p.y, e: dragging ? 'drag' : 'move', b: b });
    });
    for (const kind of ['mousedown', 'mouseup']) {
      t.el.addEventListener(kind, function (event) {
        if (!t.capture) return;
        event.preventDefault();
        const p = capturePoint(t, event);
        post('controlInput', { t: 'm', x: p.x, y: p.y, e: kind === 'mousedown' ? 'down' : 'up', b: wireButton(event.button) });
      });
    }
    t.el.addEventListener('wheel', function (event) {
      if (!t.capture) return;
      event.preventDefault();
      const unit = event.deltaMode === 1 ? 1 : event.deltaMode === 2 ? 0.05 : 40;
      const p = capturePoint(t, event);
      post('controlInput', { t: 's', x: p.x, y: p.y, dx: -event.deltaX / unit || 0, dy: -event.deltaY / unit || 0 });
    }, { passive: false });
  };

  function anyTileCaptures() {
    for (const t of tiles.values()) if (t.capture) return true;
    return false;
  }

  function onCapturedKey(event) {
    if (!anyTileCaptures()) return;
    event.preventDefault();
    event.stopPropagation();
    if (MODIFIER_CODES.has(event.code)) return;
    const key = WIRE_KEYS[event.code];
    if (key === undefined) return;
    post('controlInput', { t: 'k', key: key, d: event.type === 'keydown', f: modifierFlags(event) });
  }
  document.addEventListener('keydown', onCapturedKey, true);
  document.addEventListener('keyup', onCapturedKey, true);

  engine.setControlCapture = function (key, active, aspect) {
    const t = tiles.get(key);
    if (!t) return;
    if (active) {
      t.capture = { aspect: Number(aspect) > 0 ? Number(aspect) : 16 / 9 };
      t.el.classList.add('controlling');
      t.el.classList.remove('speaking');
      try {
        window.focus();
      } catch (e) {
        // focus stays where it is
      }
    } else {
      t.capture = null;
      t.el.classList.remove('controlling');
    }
  };

  // ---- Stills of tiles ----

  function frameDataUrl(video) {
    try {
      if (!video || !video.videoWidth) return '';
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      canvas.getContext('2d').drawImage(video, 0, 0);
      const url = canvas.toDataURL('image/jpeg', 0.85);
      releaseCanvas(canvas);
      return url;
    } catch (e) {
      log('grabFrame failed:', e);
      return '';
    }
  }

  const spareGrabbers = [];

  engine.grabFrame = function (token, key) {
    const t = tiles.get(key);
    if (t && !t.props.paused && t.video.videoWidth > 0 && t.video.readyState >= 2) {
      post('frame', { token: token, dataUrl: frameDataUrl(t.video) });
      return;
    }
    const stream = streamForKey(String(key || ''));
    if (!stream) {
      post('frame', { token: token, dataUrl: '' });
      return;
    }
    // Players are reused for the reason tiles are (see spareTiles).
    const video = spareGrabbers.pop() || document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    let done = false;
    let deadline = null;
    const finish = function () {
      if (done) return;
      done = true;
      clearTimeout(deadline);
      video.onloadeddata = null;
      const url = frameDataUrl(video);
      video.srcObject = null;
      if (spareGrabbers.length < 4) spareGrabbers.push(video);
      post('frame', { token: token, dataUrl: url });
    };
    video.onloadeddata = function () { setTimeout(finish, 50); };
    deadline = setTimeout(finish, 1000);
    video.srcObject = stream;
    const playing = video.play();
    if (playing && playing.catch) playing.catch(function () {});
  };

  // ---- Background effects ----

  const bg = {
    mode: 0, imageUrl: '', image: null, segAllowed: false, segmenter: null, segLoading: null, segFailed: '',
    reported: false, raw: null, video: null, canvas: null, ctx: null, person: null, pctx: null, mask: null,
    mctx: null, track: null, ticker: null, small: null, sctx: null, frameEnd: 0, spareVideo: null,
  };
  const BACKGROUND_PERIOD_MS = 33;

  function applyBackgroundConfig(config) {
    const cfg = config || {};
    bg.mode = Number(cfg.mode) | 0;
    bg.segAllowed = cfg.segmentation === true;
    bg.reported = false;
    const url = typeof cfg.image === 'string' && cfg.image.startsWith('data:image/') ? cfg.image : '';
    if (url !== bg.imageUrl) {
      bg.imageUrl = url;
      bg.image = null;
      if (url) {
        const picture = new Image();
        picture.onload = function () {
          if (bg.imageUrl !== url) return;
          bg.image = picture;
          refreshCameraSend();
        };
        picture.src = url;
      }
    }
  }

  function backgroundNeedsProcessing() {
    return bg.mode === 1 || (bg.mode === 2 && !!bg.image);
  }

  function replaceCameraSend(track) {
    if (track) track.enabled = state.cameraEnabled;
    state.sendVideoTrack = track;
    (async function () {
      for (const p of Array.from(peers.values())) {
        if (!p.cameraSender) continue;
        try {
          await p.cameraSender.replaceTrack(track);
        } catch (e) {
          log('camera replaceTrack:', e);
        }
      }
    })();
    rebuildPreviewStream();
  }

  function refreshCameraSend() {
    const raw = state.rawVideoTrack;
    if (!raw) return;
    const send = backgroundOutputTrack(raw);
    const old = state.sendVideoTrack;
    if (send === old) return;
    replaceCameraSend(send);
    if (old && old !== raw && old !== send) stopTrack(old);
  }

  function reportSegmentationUnavailable(why) {
    if (bg.reported) return;
    bg.reported = true;
    post('segmentation', { available: false, error: why });
  }

  function backgroundStop() {
    if (bg.ticker) bg.ticker.stop();
    if (bg.track) stopTrack(bg.track);
    if (bg.video) {
      bg.video.srcObject = null;
      bg.spareVideo = bg.video;
    }
    for (const canvas of [bg.canvas, bg.person, bg.mask, bg.small]) releaseCanvas(canvas);
    bg.ticker = null;
    bg.track = null;
    bg.raw = null;
    bg.video = null;
    bg.canvas = bg.ctx = bg.person = bg.pctx = bg.mask = bg.mctx = bg.small = bg.sctx = null;
  }

  function backgroundOutputTrack(raw) {
    if (!raw) return null;
    if (!backgroundNeedsProcessing()) {
      backgroundStop();
      return raw;
    }
    if (!bg.segAllowed) {
      log('background effects need the person-segmentation kit, which this installation lacks');
      reportSegmentationUnavailable("Background blur and images aren't available in this installation.");
      backgroundStop();
      return raw;
    }
    if (bg.segFailed) {
      backgroundStop();
      return raw;
    }
    if (bg.raw === raw && bg.track) return bg.track;
    backgroundStop();
    bg.raw = raw;
    // The player is reused for the reason tiles are (see spareTiles).
    const video = bg.spareVideo || document.createElement('video');
    bg.spareVideo = null;
    video.muted = true;
    video.playsInline = true;
    video.srcObject = new MediaStream([raw]);
    const playing = video.play();
    if (playing && playing.catch) playing.catch(function () {});
    bg.video = video;
    const settings = raw.getSettings ? raw.getSettings() : {};
    bg.canvas = document.createElement('canvas');
    bg.canvas.width = settings.width || 1280;
    bg.canvas.height = settings.height || 720;
    bg.ctx = bg.canvas.getContext('2d');
    bg.person = document.createElement('canvas');
    bg.pctx = bg.person.getContext('2d');
    bg.mask = document.createElement('canvas');
    bg.mctx = bg.mask.getContext('2d');
    bg.track = bg.canvas.captureStream(30).getVideoTracks()[0];
    bg.frameEnd = 0;
    bg.ticker = makeTicker(BACKGROUND_PERIOD_MS, backgroundFrame);
    ensureSegmenter();
    return bg.track;
  }

  // The kit's files are resources of the program: the module is imported from qrc, but the
  // WebAssembly and the model cannot be fetched from qrc, so they are read by XHR into Blob URLs
  // (kept in memory, never written anywhere).
  function blobUrlOf(url, type) {
    return new Promise(function (resolve, reject) {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.responseType = 'arraybuffer';
      xhr.onload = function () {
        if (xhr.response && xhr.response.byteLength > 0) resolve(URL.createObjectURL(new Blob([xhr.response], { type: type })));
        else reject(new Error('empty resource ' + url));
      };
      xhr.onerror = function () { reject(new Error('cannot read ' + url)); };
      xhr.send();
    });
  }

  function ensureSegmenter() {
    if (bg.segmenter || bg.segFailed) return bg.segLoading;
    if (bg.segLoading) return bg.segLoading;
    bg.segLoading = (async function () {
      try {
        const kit = await import('./vendor/vision_bundle.js');
        // The kit picks the runtime with or without SIMD; its files are then read into memory.
        const named = await kit.FilesetResolver.forVisionTasks(new URL('./vendor/wasm', document.baseURI).href);
        const fileset = {
          wasmLoaderPath: await blobUrlOf(named.wasmLoaderPath, 'text/javascript'),
          wasmBinaryPath: await blobUrlOf(named.wasmBinaryPath, 'application/wasm'),
        };
        const model = await blobUrlOf(new URL('./vendor/selfie_segmenter.tflite', document.baseURI).href,
          'application/octet-stream');
        bg.segmenter = await kit.ImageSegmenter.createFromOptions(fileset, {
          baseOptions: { modelAssetPath: model, delegate: 'CPU' },
          runningMode: 'VIDEO',
          outputConfidenceMasks: true,
          outputCategoryMask: false,
        });
        log('person segmentation ready');
      } catch (e) {
        bg.segFailed = (e && e.message) ? e.message : String(e);
        log('segmentation failed to load:', bg.segFailed);
        reportSegmentationUnavailable("Background blur and images couldn't start on this computer.");
        refreshCameraSend();
      } finally {
        bg.segLoading = null;
      }
    })();
    return bg.segLoading;
  }

  const BLUR_DOWNSCALE = 4;

  function drawBackdrop(c, video, w, h) {
    if (bg.mode === 2 && bg.image) {
      const scale = Math.max(w / bg.image.width, h / bg.image.height);
      const iw = bg.image.width * scale;
      const ih = bg.image.height * scale;
      c.drawImage(bg.image, (w - iw) / 2, (h - ih) / 2, iw, ih);
      return;
    }
    // The blur of round(max(w, h) / 64) pixels, made on a copy a quarter the size and drawn back
    // smoothly: the same look at a sixteenth of the work (a full-size blur filter took seconds a
    // frame on a software-rendered canvas).
    const sw = Math.max(1, Math.round(w / BLUR_DOWNSCALE));
    const sh = Math.max(1, Math.round(h / BLUR_DOWNSCALE));
    if (!bg.small) {
      bg.small = document.createElement('canvas');
      bg.sctx = bg.small.getContext('2d');
    }
    if (bg.small.width !== sw || bg.small.height !== sh) {
      bg.small.width = sw;
      bg.small.height = sh;
    }
    bg.sctx.filter = 'blur(' + Math.max(1, Math.round(Math.max(w, h) / 64 / BLUR_DOWNSCALE)) + 'px)';
    bg.sctx.drawImage(video, 0, 0, sw, sh);
    bg.sctx.filter = 'none';
    c.imageSmoothingEnabled = true;
    c.drawImage(bg.small, 0, 0, w, h);
  }

  function backgroundFrame() {
    const video = bg.video;
    if (!video || video.readyState < 2 || !video.videoWidth) return;
    // Ticks that queued up behind a frame slower than the period are dropped, so a slow computer
    // gets fewer frames rather than a page that never catches up (and answers nothing else).
    const start = performance.now();
    if (start - bg.frameEnd < BACKGROUND_PERIOD_MS / 2) return;
    try {
      composeBackgroundFrame(video);
    } finally {
      bg.frameEnd = performance.now();
    }
  }

  function composeBackgroundFrame(video) {
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (bg.canvas.width !== w || bg.canvas.height !== h) {
      bg.canvas.width = w;
      bg.canvas.height = h;
    }
    const out = bg.ctx;
    const plain = function () { out.drawImage(video, 0, 0, w, h); };
    if (!bg.segmenter) {
      plain();
      return;
    }
    try {
      bg.segmenter.segmentForVideo(video, performance.now(), function (result) {
        const mask = result && result.confidenceMasks && result.confidenceMasks[0];
        if (!mask) {
          plain();
          return;
        }
        const mw = mask.width;
        const mh = mask.height;
        if (bg.mask.width !== mw || bg.mask.height !== mh) {
          bg.mask.width = mw;
          bg.mask.height = mh;
        }
        const values = mask.getAsFloat32Array();
        const pixels = bg.mctx.createImageData(mw, mh);
        for (let i = 0; i < values.length; i++) pixels.data[i * 4 + 3] = Math.round(values[i] * 255);
        bg.mctx.putImageData(pixels, 0, 0);
        if (bg.person.width !== w || bg.person.height !== h) {
          bg.person.width = w;
          bg.person.height = h;
        }
        const pc = bg.pctx;
        pc.clearRect(0, 0, w, h);
        pc.drawImage(video, 0, 0, w, h);
        pc.globalCompositeOperation = 'destination-in';
        pc.drawImage(bg.mask, 0, 0, w, h);
        pc.globalCompositeOperation = 'source-over';
        drawBackdrop(out, video, w, h);
        out.drawImage(bg.person, 0, 0);
      });
    } catch (e) {
      plain();
    }
  }

  engine.setBackground = function (config) {
    applyBackgroundConfig(config || {});
    refreshCameraSend();
  };
  engine.backgroundOutputTrack = backgroundOutputTrack;
  engine.backgroundStop = backgroundStop;

  // ---- The call recorder ----

  const rec = {
    active: false, canvas: null, ctx: null, ticker: null, recorder: null, audioCtx: null, dest: null, gain: null,
    sources: new Map(), queue: Promise.resolve(),
  };

  function recAttachAudio(key, track) {
    if (!rec.audioCtx || !track) return;
    recDetachAudio(key);
    try {
      const source = rec.audioCtx.createMediaStreamSource(new MediaStream([track]));
      source.connect(rec.gain);
      rec.sources.set(key, source);
    } catch (e) {
      log('recorder audio attach failed:', e);
    }
  }

  function recDetachAudio(key) {
    const source = rec.sources.get(key);
    if (!source) return;
    try {
      source.disconnect();
    } catch (e) {
      // gone already
    }
    rec.sources.delete(key);
  }

  engine.recorderAttachLocalAudio = function (track) { if (rec.active) recAttachAudio(LOCAL, track); };
  engine.recorderAttachPeerAudio = function (id, track) { if (rec.active) recAttachAudio(id, track); };
  engine.recorderDetachPeerAudio = function (id) { recDetachAudio(id); };

  function bytesToBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(text);
  }

  // Releases the audio of the current recording; a recording stopped earlier whose recorder
  // finishes late releases its own (`audioCtx`) without touching a newer one.
  function recCleanup(audioCtx) {
    const own = audioCtx || rec.audioCtx;
    if (own === rec.audioCtx) {
      for (const key of Array.from(rec.sources.keys())) recDetachAudio(key);
      rec.audioCtx = null;
      rec.dest = null;
      rec.gain = null;
      rec.recorder = null;
      // The canvas is drawn again by the next recording; between recordings it holds no pixels.
      if (!rec.active) releaseCanvas(rec.canvas);
    }
    if (own) {
      try {
        own.close().catch(function () {});
      } catch (e) {
        // closing anyway
      }
    }
  }

  function recEntries() {
    const entries = [];
    const add = function (key) {
      const t = tiles.get(key);
      if (!t) return;
      entries.push({ key: key, t: t, screen: key.endsWith(SCREEN_SUFFIX), local: key.startsWith(LOCAL) });
    };
    add(LOCAL);
    add(LOCAL + SCREEN_SUFFIX);
    for (const key of remoteTileKeys()) if (key !== LOCAL + SCREEN_SUFFIX) add(key);
    return entries;
  }

  function recDraw(c, entry, x, y, w, h) {
    c.fillStyle = 'rgb(26,26,28)';
    c.fillRect(x, y, w, h);
    const t = entry.t;
    const on = entry.screen || t.props.videoActive !== false;
    const v = t.video;
    if (on && v && v.videoWidth > 0 && v.readyState >= 2) {
      try {
        const s = Math.min(w / v.videoWidth, h / v.videoHeight);
        const vw = v.videoWidth * s;
        const vh = v.videoHeight * s;
        c.drawImage(v, x + (w - vw) / 2, y + (h - vh) / 2, vw, vh);
      } catch (e) {
        // the next tick tries again
      }
    } else {
      const name = t.props.avatarName || t.props.name || '?';
      drawAvatar(c, name, x + w / 2, y + h / 2, 0.44 * Math.min(w, h), t.avatarInitials, t.avatarColor);
    }
    if (t.props.name) {
      c.save();
      c.textBaseline = 'bottom';
      c.font = 'bold 13px system-ui, sans-serif';
      c.fillStyle = '#fff';
      c.shadowColor = 'rgba(0,0,0,0.8)';
      c.shadowBlur = 2;
      c.fillText(String(t.props.name), x + 8, y + h - 6);
      c.restore();
    }
  }

  function recCompose() {
    if (!rec.active || !rec.ctx) return;
    const c = rec.ctx;
    const W = rec.canvas.width;
    const H = rec.canvas.height;
    const entries = recEntries();
    let main = entries.find((e) => e.screen)
      || entries.find((e) => !e.screen && e.key === layout.activeSpeaker)
      || entries.find((e) => !e.screen && !e.local)
      || entries.find((e) => !e.screen && e.local)
      || null;
    const strip = entries.filter((e) => e !== main && !e.screen);
    c.fillStyle = '#000';
    c.fillRect(0, 0, W, H);
    const pad = 8;
    const stripHeight = strip.length > 0 ? 132 : 0;
    if (main) recDraw(c, main, pad, pad, W - 2 * pad, H - stripHeight - 2 * pad);
    const n = strip.length;
    if (n > 0) {
      const tileWidth = Math.min((W - pad * (n + 1)) / n, stripHeight * 16 / 9);
      const total = n * tileWidth + (n - 1) * pad;
      let x = (W - total) / 2;
      for (const e of strip) {
        recDraw(c, e, x, H - stripHeight, tileWidth, stripHeight - pad);
        x += tileWidth + pad;
      }
    }
  }

  engine.startRecording = function (width, height, fps) {
    if (rec.active) return;
    if (typeof window.MediaRecorder !== 'function') {
      post('recError', { error: 'This engine has no MediaRecorder.' });
      return;
    }
    const W = Number(width) > 0 ? Number(width) : 1280;
    const H = Number(height) > 0 ? Number(height) : 720;
    const rate = Number(fps) > 0 ? Number(fps) : 24;
    if (!rec.canvas) rec.canvas = document.createElement('canvas');
    rec.canvas.width = W;
    rec.canvas.height = H;
    rec.ctx = rec.canvas.getContext('2d');
    const videoTrack = rec.canvas.captureStream(rate).getVideoTracks()[0];
    try {
      rec.audioCtx = new AudioContext({ sampleRate: 48000 });
      rec.dest = rec.audioCtx.createMediaStreamDestination();
      rec.gain = rec.audioCtx.createGain();
      rec.gain.connect(rec.dest);
    } catch (e) {
      recCleanup();
      post('recError', { error: 'The recorder could not start: ' + (e && e.message ? e.message : String(e)) });
      return;
    }
    rec.sources = new Map();
    if (state.audioTrack) recAttachAudio(LOCAL, state.audioTrack);
    for (const p of peers.values()) if (p.audioTrack) recAttachAudio(p.id, p.audioTrack);
    const stream = new MediaStream([videoTrack].concat(rec.dest.stream.getAudioTracks()));
    const types = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'];
    const type = types.find((t) => MediaRecorder.isTypeSupported(t)) || '';
    try {
      rec.recorder = type ? new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 2500000 }) : new MediaRecorder(stream);
    } catch (e) {
      recCleanup();
      post('recError', { error: 'The recorder could not start: ' + (e && e.message ? e.message : String(e)) });
      return;
    }
    rec.queue = Promise.resolve();
    const recorder = rec.recorder;
    const audioCtx = rec.audioCtx;
    // A recorder still flushing after a newer recording started must not feed that one.
    const superseded = function () { return rec.recorder !== null && rec.recorder !== recorder; };
    recorder.ondataavailable = function (event) {
      if (!event.data || event.data.size === 0 || superseded()) return;
      const piece = event.data;
      rec.queue = rec.queue.then(async function () {
        const bytes = new Uint8Array(await piece.arrayBuffer());
        post('recChunk', { data: bytesToBase64(bytes), last: false });
      }).catch(function (e) { log('recorder chunk failed:', e); });
    };
    recorder.onstop = function () {
      if (!superseded()) rec.queue = rec.queue.then(function () { post('recChunk', { data: '', last: true }); });
      stopTrack(videoTrack);
      recCleanup(audioCtx);
    };
    recorder.onerror = function (event) {
      if (superseded()) return;
      const e = event && event.error;
      post('recError', { error: (e && (e.message || e.name)) || String(event) });
    };
    rec.active = true;
    rec.ticker = makeTicker(Math.round(1000 / rate), recCompose);
    recorder.start(1000);
    log('recording', type || '(default type)');
  };

  engine.stopRecording = function () {
    if (!rec.active) return;
    rec.active = false;
    if (rec.ticker) rec.ticker.stop();
    rec.ticker = null;
    try {
      if (rec.recorder && rec.recorder.state !== 'inactive') {
        rec.recorder.stop();
        return;
      }
    } catch (e) {
      // cleaned up below
    }
    recCleanup();
  };

  engine.setRecordingAudioMuted = function (muted) {
    if (rec.gain) rec.gain.gain.value = muted ? 0 : 1;
  };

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
    window.__ktEngineFrameTest({
      post, log, makeTicker, LOCAL, SCREEN_SUFFIX, state, peers, tiles, layout, stage, engine, normalizeLabel, pickCamera,
      mungeMsid, initialsFromName, colorForInitials, macStringHash, bg, backgroundFrame,
    });
  }

  installEngine();
  if (!navigator.mediaDevices) {
    post('mediaError', { message: 'This engine has no camera/microphone access (navigator.mediaDevices is missing).' });
  }
  post('ready');
})();
