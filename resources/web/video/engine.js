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

  // ---- Local media ----

  function stopTrack(track) {
    if (!track) return;
    try {
      track.stop();
    } catch (e) {
      // already gone
    }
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
    for (const lane of [state.slides, state.placeholder]) {
      if (!lane) continue;
      if (lane.ticker) lane.ticker.stop();
      stopTrack(lane.track);
    }
    state.audioTrack = null;
    state.rawVideoTrack = null;
    state.sendVideoTrack = null;
    state.screenTrack = null;
    state.slides = null;
    state.placeholder = null;
    state.previewStream = null;
    state.screenPreviewStream = null;
    state.sharing = false;
    state.localReady = Promise.resolve(null);
  };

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
      state.rawVideoTrack = track;
      if (typeof engine.backgroundStop === 'function') engine.backgroundStop();
      const send = typeof engine.backgroundOutputTrack === 'function' ? engine.backgroundOutputTrack(track) : track;
      send.enabled = state.cameraEnabled;
      state.sendVideoTrack = send;
      for (const p of peers.values()) {
        if (!p.cameraSender) continue;
        try {
          await p.cameraSender.replaceTrack(send);
        } catch (e) {
          log('camera replaceTrack:', e);
        }
      }
      rebuildPreviewStream();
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
        if (state.sendVideoTrack) p.cameraSender = pc.addTrack(state.sendVideoTrack, localStream);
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

  function makeTile(key) {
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
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      post('tileAction', { key: key, action: 'requestControl' });
    });
    child(el, 'div', 'ring');
    stage.appendChild(el);
    const t = { key, el, video, still, avatar, canvas, name, button, props: {}, capture: null, avatarKey: null, avatarChars: 0 };
    if (typeof engine.attachControlCapture === 'function') engine.attachControlCapture(t);
    return t;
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
    t.video.srcObject = null;
    t.el.remove();
    tiles.delete(key);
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
      mungeMsid, initialsFromName, colorForInitials, macStringHash,
    });
  }

  installEngine();
  if (!navigator.mediaDevices) {
    post('mediaError', { message: 'This engine has no camera/microphone access (navigator.mediaDevices is missing).' });
  }
  post('ready');
})();
