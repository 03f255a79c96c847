# The choices of the demo model, read by scripts/make_demo_model.sh and
# scripts/tune_demo_model.sh. Every one of them was made by leaving one source
# out (scripts/tune_demo_model.sh); models/README.md gives the figures.
gain=4                                 # band units: weight steps per band
trained=32                             # trained units
# Trained units kept exactly zero-sum within their limit (exact=1) and off
# mel band 0, which holds a DC offset (first=1).
train=(steps=2000 seed=1 weights=espeak=1 window=256 exact=1 first=1)
# A speech gate that hears the level over the recording's own floor alone:
# the floor in closed loop (--floor-units), starting above any speech
# (--track-centre), held through digital silence, where the layer-1 outputs
# shut (--silent-units, --digital-shut); the extra constant units carry the
# larger pre-activations.
design=(--hangover-units 2 --hangover-rate 0.3 --hangover-margin 2 --speech-rate 0.004 --silence-rate 0.3
  --centre-rate 0.001 --window-length 8192 --window-margin 1024
  --floor-units 8 --track-centre 5.0 --constants 18 --silent-units 8 --digital-shut 0.8)
# A trained speech detector in layer 0 (tools/corpus/train_detector.py
# options, on the training streams with the detector's music packages and the
# development recorded noise; `detector_design`: how its logit drives the gate
# and the hangover). None: with it the close synthetic voices of the hard
# three-voice rail merged past their bar (models/README.md).
detector=()
detector_design=()
conversations=6                        # conversations per condition and pool that the output is fitted on
# Recording conditions of the development beds under which the same
# conversations are fitted on again, one condition per conversation in turn
# (conversation i takes condition i mod N; make_corpus.py conditioned tokens
# such as pink20 noise20 music15). None: the folds scored worse as recorded
# and on the hard three-voice rail with them (models/README.md).
talk_conditions=()
# The output: a silence dimension of 1.5 (lighter, a recorded-noise file of
# the development package alone becomes speech; heavier, speech that the gate
# opens little on goes to no speaker), real voices alone, a fifth of the
# recording's mean voice taken off each turn, 28 directions.
fit=(silence=1.5 weights=espeak=0 centre=0.2 dims=28)
thresholds=(--merge 0.295 --online 0.06 --reassign 0.5 --reference 0.1)
