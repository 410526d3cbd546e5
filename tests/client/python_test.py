"""The Python package as its users see it: members as attributes, call(),
events, the context manager, errors, and the picture as a buffer that
numpy and cairo take without a copy."""
import unittest

import tamsk


class ControlTest(unittest.TestCase):
    def test_members_by_attribute_and_call(self):
        with tamsk.Control() as c:
            c.UIMode = 12
            self.assertEqual(c.UIMode, 12)
            self.assertEqual(c.uimode, 12)
            self.assertEqual(c.Version, "2, 0, 0, 3")
            c.AppMode = 2
            c.UIMode = 1
            c.MotionBlock = "0&1&0&0&0&0&0&0&0&0&0&0"
            self.assertEqual(c.MotionBlock, "0&1&0&0&0&0&0&0&0&0&0&0")
            self.assertIsNone(c.call("SetVideoRes", 640, 480))
            self.assertEqual(c.call("Stop", 0), 0)
            with self.assertRaises(TypeError):
                c.UIMode = "1"
            with self.assertRaises(AttributeError):
                c.NoSuchMember = 1
            with self.assertRaises(AttributeError):
                c.Play  # a member with a parameter is called, not read
            with self.assertRaises(tamsk.Error) as e:
                c.call("Play", 3)
            self.assertEqual(e.exception.code, -4)
            self.assertEqual(len(tamsk.members()), 47)

    def test_events_observe_and_mouse(self):
        with tamsk.Control() as c:
            c.AppMode = 2
            c.UIMode = 1
            c.render(400, 300)
            obs = c.observe("MotionBlock")
            first = c.next_event(5)
            while first and first.kind != "property":
                first = c.next_event(5)
            self.assertEqual(first.id, obs)
            c.mouse(tamsk.MOUSE_PRESS, 350, 250, tamsk.BUTTON_LEFT)
            c.mouse(tamsk.MOUSE_RELEASE, 350, 250, tamsk.BUTTON_LEFT)
            changes = [e for e in c.events(0.5) if e.kind == "property"]
            self.assertEqual(changes[-1].args, ("MotionBlock", "0&0&0&0&0&0&0&0&0&0&0&1"))

    def test_render_buffer_for_numpy_and_cairo(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        with tamsk.Control() as c:
            buf = c.render(64, 32, tamsk.FORMAT_BGRA)
            a = numpy.frombuffer(buf, dtype=numpy.uint8).reshape(32, 64, 4)
            self.assertTrue((a[:, :, 3] == 255).all())
            again = c.render(64, 32, buffer=buf)
            self.assertIs(again, buf)
            try:
                import cairo
            except ImportError:
                return
            s = cairo.ImageSurface.create_for_data(buf, cairo.FORMAT_RGB24, 64, 32, 64 * 4)
            self.assertEqual(s.get_width(), 64)

    def test_closed_control(self):
        c = tamsk.Control()
        c.close()
        c.close()
        with self.assertRaises(ValueError):
            c.UIMode = 1


if __name__ == "__main__":
    unittest.main(verbosity=2)
