"""Hand-made cases for the DER scorer: each reference and hypothesis is
small enough to score on paper."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score_der  # noqa: E402


def der(ref, hyp, collar=0.0):
    return score_der.score(ref, hyp, collar)[0]


class ScoreDer(unittest.TestCase):
    def test_perfect_and_relabelled_hypotheses_score_zero(self):
        ref = [(0.0, 10.0, "A"), (10.0, 20.0, "B"), (20.0, 25.0, "A")]
        self.assertAlmostEqual(der(ref, ref), 0.0)
        relabelled = [(0.0, 10.0, "2"), (10.0, 20.0, "1"), (20.0, 25.0, "2")]
        self.assertAlmostEqual(der(ref, relabelled), 0.0)

    def test_one_label_for_two_equal_speakers_is_half_confusion(self):
        ref = [(0.0, 10.0, "A"), (10.0, 20.0, "B")]
        d, missed, fa, confusion, speech = score_der.score(ref, [(0.0, 20.0, "1")], 0.0)
        self.assertAlmostEqual(d, 0.5)
        self.assertAlmostEqual(confusion, 10.0)
        self.assertAlmostEqual(missed + fa, 0.0)
        self.assertAlmostEqual(speech, 20.0)

    def test_missed_speech_and_false_alarm(self):
        ref = [(0.0, 10.0, "A")]
        self.assertAlmostEqual(der(ref, [(0.0, 5.0, "1")]), 0.5)
        self.assertAlmostEqual(der(ref, [(0.0, 12.0, "1")]), 0.2)
        self.assertAlmostEqual(der(ref, []), 1.0)

    def test_collar_forgives_boundaries_only(self):
        ref = [(1.0, 5.0, "A"), (6.0, 10.0, "B")]
        hyp = [(1.2, 5.2, "1"), (5.8, 10.1, "2")]
        self.assertAlmostEqual(der(ref, hyp, 0.25), 0.0)
        # Without the collar: 0.2 missed at 1.0, 0.2 false alarm at 5.0,
        # 0.2 false alarm before 6.0, 0.1 false alarm after 10.0.
        self.assertAlmostEqual(der(ref, hyp, 0.0), 0.7 / 8.0)
        # Scored speech shrinks by the collars: 4 - 0.5 per segment.
        self.assertAlmostEqual(score_der.score(ref, ref, 0.25)[4], 7.0)

    def test_overlapping_speech_counts_each_speaker(self):
        ref = [(0.0, 10.0, "A"), (5.0, 15.0, "B")]
        d, missed, _, _, speech = score_der.score(ref, [(0.0, 10.0, "1")], 0.0)
        self.assertAlmostEqual(speech, 20.0)
        self.assertAlmostEqual(missed, 10.0)
        self.assertAlmostEqual(d, 0.5)
        both = [(0.0, 10.0, "1"), (5.0, 15.0, "2")]
        self.assertAlmostEqual(der(ref, both), 0.0)

    def test_mapping_is_optimal_not_greedy(self):
        # A overlaps X for 10 s and Y for 9 s, B overlaps X for 8 s: pairing
        # A-X first (greedy) costs 17 s, the optimum A-Y, B-X costs 10 s.
        ref = [(0.0, 19.0, "A"), (19.0, 27.0, "B")]
        hyp = [(0.0, 10.0, "X"), (10.0, 19.0, "Y"), (19.0, 27.0, "X")]
        self.assertAlmostEqual(der(ref, hyp), 10.0 / 27.0)

    def test_extra_hypothesis_speakers_are_confusion(self):
        ref = [(0.0, 10.0, "A")]
        hyp = [(0.0, 6.0, "1"), (6.0, 10.0, "2")]
        self.assertAlmostEqual(der(ref, hyp), 0.4)

    def test_empty_reference(self):
        self.assertEqual(der([], []), 0.0)
        self.assertEqual(der([], [(0.0, 1.0, "1")]), 1.0)

    def test_rttm_files_and_pair_lists(self):
        with tempfile.TemporaryDirectory() as tmp:
            ref = os.path.join(tmp, "ref.rttm")
            hyp = os.path.join(tmp, "hyp.rttm")
            with open(ref, "w") as f:
                f.write("SPEAKER conv 1 0.000 10.000 <NA> <NA> A <NA> <NA>\n")
                f.write("SPEAKER conv 1 10.000 10.000 <NA> <NA> B <NA> <NA>\n")
            with open(hyp, "w") as f:
                f.write("SPEAKER conv 1 0.000 20.000 <NA> <NA> speaker1 <NA> <NA>\n")
            turns = score_der.read_rttm(ref)
            self.assertEqual(turns, [(0.0, 10.0, "A"), (10.0, 20.0, "B")])
            self.assertAlmostEqual(der(turns, score_der.read_rttm(hyp)), 0.5)


if __name__ == "__main__":
    unittest.main()
